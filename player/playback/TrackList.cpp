// The track list in Audio Files mode: filling it from a folder, from dropped files and folders and by
// adding files; Previous and Next; the right-click menu and deleting a line; fitting width and height.
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>

#include <cmath>

#include "platform/audio/bass.h"
#include "platform/dialogs/DialogService.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

void sortCaseInsensitive(QStringList& paths) {
  // Stable, so names that differ only in case keep the order they came in.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

bool isCueFile(const QString& path) { return QFileInfo(path).suffix().toLower() == "cue"; }

void inform(QWidget* parent, const QString& text) {
  platform::dialogs::showMessage(text, platform::dialogs::MessageIcon::Information,
                                 platform::dialogs::MessageButtons::Ok, QString(), parent);
}

}  // namespace

// Takes the part from the last dot of the bare file name, so a dot in a folder name does not
// count, and looks for it in the list: "Song.MP3" gives ".mp3", found in "*.mp3;*.ogg;". The list
// has to be in lower case, because only the name is converted.
bool TFormMyLirano::Qualifies(const QString& fileName, const QString& audioExtensions) {
  const QString name = QFileInfo(fileName).fileName();
  const int dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  return audioExtensions.contains(name.mid(dot).toLower());
}

// Rebuilds TrackPaths first and the list box from it, so that row n shows the file of path n;
// playing, deleting and the tag panel all rely on this. The current track becomes row 0, whichever
// file was chosen.
void TFormMyLirano::LoadFolder() {
  ListBox1->clear();
  st.TrackPaths.clear();
  st.CurrentTrack = 0;
  const QFileInfo chosen(st.OpenDialogFileName);
  const QString folder = chosen.absolutePath() + "/";
  if (CheckBoxFullDir->isChecked()) {
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names)
      if (Qualifies(name, st.AudioExtensions)) st.TrackPaths << folder + name;
    // The paths share one folder, so sorting them whole is sorting by file name.
    sortCaseInsensitive(st.TrackPaths);
  } else {
    st.TrackPaths << st.OpenDialogFileName;
  }
  for (const QString& path : st.TrackPaths) ListBox1->addItem(QFileInfo(path).fileName());
  st.OpenDialogFolder = folder;
}

void TFormMyLirano::DropFiles(const QStringList& paths) {
  if (st.CurrentMode != 0 || !ListBox1->acceptsDroppedFiles()) return;
  QStringList collected;
  for (const QString& path : paths) {
    const QFileInfo item(path);
    if (item.isDir()) {
      QStringList found;
      MyUtils::ScanFolderTree(found, path, "*.*");
      for (const QString& file : found)
        if (Qualifies(file, st.AudioExtensions)) collected << file;
    } else if (item.isFile()) {
      if (isCueFile(path)) {
        // A CUE sheet brings its own track list and is taken only when dropped alone; among other
        // files it is passed over.
        if (paths.size() == 1) collected << path;
      } else if (Qualifies(path, st.AudioExtensions)) {
        collected << path;
      }
    }
  }
  // A drop without one playable file leaves the present list as it is.
  if (collected.isEmpty()) return;
  st.TrackPaths = collected;
  // ButtonOpenClick runs with Tag 2 and the paths already in place; the Tag goes back to 0
  // afterwards, so that the next click on the button does not see it.
  ButtonOpen->Tag = 2;
  ButtonOpenClick();
  ButtonOpen->Tag = 0;
}

// One button with two uses: the door lock in mode 1, adding files in mode 0.
void TFormMyLirano::BLockUnlockClick() {
  if (st.CurrentMode == 1) {
    LockUnlockCdDoor();
    return;
  }
  if (st.CurrentMode != 0) return;
  if (!st.CueSheet.isEmpty()) {
    inform(this, "Can`t ADD track to CUE list!");
    return;
  }
  QStringList files;
  if (!ShowOpenDialog(true, files)) return;
  // Only the new files are sorted among themselves. They go after the existing lines, so the rows
  // already there, and with them CurrentTrack, keep their numbers.
  sortCaseInsensitive(files);
  for (const QString& file : files) {
    if (isCueFile(file)) {
      inform(this, "Can`t ADD CUE list to music files!");
      // Only the CUE file is skipped; the other chosen files are still added.
      continue;
    }
    ListBox1->addItem(QFileInfo(file).fileName());
    st.TrackPaths << file;
  }
  ButtonPlay->setEnabled(true);
  st.OpenDialogFolder = QFileInfo(st.OpenDialogFileName).absolutePath() + "/";
  if (ListBox1->currentRow() < 0 && ListBox1->count() > 0) ListBox1->setCurrentRow(0);
  MyUtils::FitListWidth(ListBox1);
  FitFormHeight();
}

// Starts the track before the current one. On the first line the index stays, so that track starts
// again from the beginning.
void TFormMyLirano::ButtonPrevClick() {
  if (ListBox1->count() == 0) return;
  if (st.CurrentMode == 1 && RipRunning()) {
    BassErrorBox("First Stop Recording!");
    return;
  }
  if (st.CurrentTrack > 0) --st.CurrentTrack;
  ListBox1->setCurrentRow(st.CurrentTrack);
  if (st.CurrentMode == 0) {
    // Row 0 of a CUE list is no track: going back from track 1 reaches 0 and is put back to 1
    // before anything plays.
    if (!st.CueSheet.isEmpty() && st.CurrentTrack == 0) st.CurrentTrack = 1;
    SetCaption("Play " + TrimmedLine(st.CurrentTrack));
    if (!st.CueSheet.isEmpty())
      MyBassPlay(CueFile(), st.CurrentTrack);
    else if (st.CurrentTrack < st.TrackPaths.size())
      MyBassPlay(st.TrackPaths[st.CurrentTrack], 0);
  } else {
    SetCaption("Play " + TrimmedLine(ListBox1->currentRow()));
    PlayCdTrack(st.CdDrive, ListBox1->currentRow());
  }
  st.Paused = false;
  PB1->setValue(0);
  ButtonPause->setEnabled(true);
  ButtonStop->setEnabled(true);
}

void TFormMyLirano::ButtonNextClick() {
  if (ListBox1->count() == 0) return;
  if (st.CurrentMode == 1 && RipRunning()) {
    BassErrorBox("First Stop Recording!");
    return;
  }
  // On the last line the index stays, so Next starts the last track again; it does not wrap to the
  // first, even with repeat on.
  if (st.CurrentTrack < ListBox1->count() - 1) ++st.CurrentTrack;
  ListBox1->setCurrentRow(st.CurrentTrack);
  if (st.CurrentMode == 0) {
    if (!st.CueSheet.isEmpty()) {
      if (st.CurrentTrack == 0) st.CurrentTrack = 1;
      MyBassPlay(CueFile(), st.CurrentTrack);
      SetCaption("Play " + TrimmedLine(st.CurrentTrack));
    } else {
      SetCaption("Play " + TrimmedLine(st.CurrentTrack));
      if (st.CurrentTrack < st.TrackPaths.size()) MyBassPlay(st.TrackPaths[st.CurrentTrack], 0);
    }
  } else {
    SetCaption("Play " + TrimmedLine(ListBox1->currentRow()));
    PlayCdTrack(st.CdDrive, ListBox1->currentRow());
  }
  st.Paused = false;
  PB1->setValue(0);
  ButtonPause->setEnabled(true);
  ButtonStop->setEnabled(true);
}

void TFormMyLirano::ListBox1ContextPopup(const QPoint& position) {
  // The line under the pointer, the list's scrolling included.
  const QModelIndex line = ListBox1->indexAt(position);
  // A click below the last line stores the line count, an index that the range checks in
  // DeletetrackfromlistClick and ReadID3infoClick turn away.
  st.ContextIndex = line.isValid() ? line.row() : ListBox1->count();
  if (st.CurrentMode != 0 || st.ContextIndex >= ListBox1->count()) return;
  PM1->popup(ListBox1->viewport()->mapToGlobal(position) + QPoint(6, 6));
}

void TFormMyLirano::DeletetrackfromlistClick() {
  if (!st.CueSheet.isEmpty()) {
    inform(this, "Can`t DELETE track from CUE list!");
    return;
  }
  const int line = st.ContextIndex;
  if (line < 0 || line >= ListBox1->count()) return;
  // The current track is protected only while the timer runs; once playing has stopped, its line
  // can go too.
  if (line == st.CurrentTrack && Timer1->isActive()) {
    inform(this, "Can`t DELETE current track!");
    return;
  }
  const QString question = "Do you really want to delete \"" + ListBox1->item(line)->text() + "\"?";
  if (platform::dialogs::showMessage(question, platform::dialogs::MessageIcon::Question,
                                     platform::dialogs::MessageButtons::YesNo, QString(),
                                     this) != platform::dialogs::MessageResult::Yes)
    return;
  // Read before the line is taken out, because Qt may move the current row by itself when an item
  // goes.
  const int selected = ListBox1->currentRow();
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete ListBox1->takeItem(line);
  // Removed at the same index as the line, or every later row would play its neighbour's file.
  if (line < st.TrackPaths.size()) st.TrackPaths.removeAt(line);
  // Lines below the deleted one move up by one: with row 5 selected and row 2 deleted, the same
  // track is now row 4.
  if (selected > line) ListBox1->setCurrentRow(selected - 1);
  // The playing track keeps its mark whichever line the selection was on.
  if (st.CurrentTrack > line) --st.CurrentTrack;
}

// Restarts the count in Timer1Timer, so the clicked line stays selected for a few ticks.
void TFormMyLirano::ListBox1MouseDown() { ListBox1->setTag(0); }

// Sets the height from the number of lines, with a minimum that keeps a short list from shrinking
// the window too far. The screen limit comes last and outranks that minimum: on a screen 1080 high
// with the window at y 200, the height is at most 850, which leaves 30 pixels free at the bottom.
void TFormMyLirano::FitFormHeight() {
  int height = static_cast<int>(std::trunc(ListBox1->count() * TrackListBox::kItemHeight * 1.142)) + st.FrameHeight + 189;
  height = std::max(height, st.FrameHeight + 382);
  if (const QScreen* screen = this->screen()) {
    const int screenHeight = screen->geometry().height();
    if (y() + height > screenHeight - 30) height = screenHeight - y() - 30;
  }
  SetFormHeight(height);
}
