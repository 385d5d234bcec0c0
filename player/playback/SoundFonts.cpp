// SoundFonts for MIDI files: loaded only while MIDI is in use, released when another file opens.
#include "platform/audio/bassmidi.h"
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
