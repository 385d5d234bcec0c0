// CUE sheets in the track list: one file played as its tracks, or several files as a plain list.
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "player/playback/CueSheetReader.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

int TFormMyLirano::CueTrackCount() const { return MyUtils::GetField(st.CueSheet, 1, 1).toInt(); }

QString TFormMyLirano::CueFile() const { return MyUtils::GetField(st.CueSheet, 2, 1); }

int TFormMyLirano::CueStart(int track) const { return MyUtils::GetField(st.CueSheet, 2 * track + 2, 1).toInt(); }

QStringList TFormMyLirano::ReadCueLines(const QString& cuePath) {
  QFile file(cuePath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return cue_sheet::decodeLines(file.read(4 * 1024 * 1024));
}

QString TFormMyLirano::LoadCueSheet(const QString& cuePath) {
  const QStringList lines = ReadCueLines(cuePath);
  const cue_sheet::SingleFile sheet = cue_sheet::readSingleFile(lines);
  if (sheet.secondFile) {
    ListBox1->clear();
    st.TrackPaths.clear();
    ButtonStopClick();
    SetCaption("CUE file error!");
    return "LoadCueFile1";
  }
  st.TrackPaths.clear();
  ListBox1->clear();
  const QString cueFolder = QFileInfo(cuePath).absolutePath() + "/";
  const QString path = cue_sheet::resolveFile(cueFolder, sheet.fileName, st.AudioExtensions);
  // Without a file there is nothing to play; a name that leads to no regular file (a folder, a device)
  // is never handed to the audio library. A sheet without titles plays its file as one line.
  const bool playable = sheet.fileSeen && QFileInfo(path).isFile();
  if (playable) {
    st.CueSheet = QString::number(sheet.trackCount) + "^" + path + "^" + sheet.trackFields;
    ListBox1->addItem(QFileInfo(path).fileName());
    for (int k = 0; k < sheet.titles.size(); ++k)
      ListBox1->addItem(QString::asprintf("   %.2d. ", k + 1) + sheet.titles[k]);
  }
  if (!playable || !MyBassPlay(path, 1)) {
    st.CueSheet.clear();
    ListBox1->clear();
    st.TrackPaths.clear();
    ButtonStopClick();
    SetCaption("Unsupported File Format.");
    return {};
  }
  SetCaption("Play " + TrimmedLine(std::min(st.CurrentTrack, ListBox1->count() - 1)));
  EnableTransport();
  st.Stopped = false;
  st.Paused = false;
  MyUtils::FitListWidth(ListBox1);
  FitFormHeight();
  st.OpenDialogFolder = cueFolder;
  return st.CueSheet;
}

void TFormMyLirano::LoadCueAsList(const QString& cuePath) {
  ListBox1->clear();
  st.TrackPaths.clear();
  const QStringList lines = ReadCueLines(cuePath);
  const QString cueFolder = QFileInfo(cuePath).absolutePath() + "/";
  const cue_sheet::PlainList list = cue_sheet::readAsList(lines, cueFolder, st.AudioExtensions);
  st.TrackPaths = list.paths;
  ListBox1->addItems(list.lines);
  st.OpenDialogFolder = QFileInfo(st.OpenDialogFileName).absolutePath() + "/";
}
