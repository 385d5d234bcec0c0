// SoundFonts for MIDI files: loaded only while MIDI is in use, released when another file opens.
#include <QFileInfo>
#include <QTableWidget>

#include "platform/audio/bassmidi.h"
#include "platform/dialogs/DialogService.h"
#include "player/playback/OpenDialogFilter.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

void TFormMyLirano::FreeSoundFonts() {
  for (auto& font : st.SoundFontHandles) {
    if (font) BASS_MIDI_FontFree(font);
    font = 0;
  }
}

bool TFormMyLirano::LoadSoundFonts(bool reload) {
  const bool anyLoaded = std::any_of(st.SoundFontHandles.begin(), st.SoundFontHandles.end(), [](uint32_t f) { return f != 0; });
  if (!reload && anyLoaded) return true;
  FreeSoundFonts();
  std::vector<BASS_MIDI_FONT> fonts;
  // A caret is appended so that a last path written without its caret still counts.
  const QString list = st.SoundFontList + "^";
  for (int field = 1; field <= 10; ++field) {
    const QString path = MyUtils::GetField(list, field, 1);
    if (path.isEmpty()) continue;
    const HSOUNDFONT font = BASS_MIDI_FontInit(path.toUtf8().constData(), 0);
    if (!font) continue;
    st.SoundFontHandles[fonts.size()] = font;
    fonts.push_back({font, -1, 0});
  }
  // No font at all would give silent MIDI streams: report failure so the system MIDI player plays.
  if (fonts.empty()) return false;
  const auto count = static_cast<DWORD>(fonts.size());
  bool result = BASS_MIDI_StreamSetFonts(0, fonts.data(), count);
  if (st.FileStream) result = BASS_MIDI_StreamSetFonts(st.FileStream, fonts.data(), count);
  return result;
}

void TFormMyLirano::sg_SF2DblClick() {
  const int row = sg_SF2->currentRow();
  if (row < 0) return;
  const QTableWidgetItem* cell = sg_SF2->item(row, 1);
  platform::dialogs::FileRequest request;
  request.title = "Open Sound Font File";
  request.folder = st.AppDir + "SF2";
  request.fileName = cell ? cell->text() : QString();
  request.filter = open_dialog_filter::toQtFilter("Soundfonts (sf2/sf2pack)|*.sf2;*.sf2pack");
  const QStringList files = platform::dialogs::DialogService::instance().openFiles(this, request);
  if (files.isEmpty()) return;
  sg_SF2->setItem(row, 1, new QTableWidgetItem(QFileInfo(files.first()).absoluteFilePath()));
}

void TFormMyLirano::sg_SF2ContextPopup(const QPoint& position) {
  // The row under the pointer, the grid's scrolling included.
  const int row = sg_SF2->rowAt(position.y());
  if (row < 0) return;
  sg_SF2->setCurrentCell(row, 1);
  const QTableWidgetItem* cell = sg_SF2->item(row, 1);
  const QString question = "Do you really want to delete \"" + (cell ? cell->text() : QString()) + "\" Sound Fount?";
  if (platform::dialogs::showMessage(question, platform::dialogs::MessageIcon::Question,
                                     platform::dialogs::MessageButtons::YesNo, QString(),
                                     this) != platform::dialogs::MessageResult::Yes)
    return;
  sg_SF2->setItem(row, 1, new QTableWidgetItem(QString()));
}
