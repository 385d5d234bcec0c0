// MIDI files: through the SoundFonts of the settings when they load, else through the system MIDI
// player; fonts are held only while MIDI is in use.
#include <QFileInfo>

#include "platform/audio/bass.h"
#include "tests/player/PlayerFixture.h"

namespace {

// One quarter note, middle C, in a Standard MIDI File.
std::string smallMidiFile() {
  const std::string track = std::string("\x00\x90\x3C\x40", 4) + std::string("\x60\x80\x3C\x40", 4) + std::string("\x00\xFF\x2F\x00", 4);
  std::string file = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 14);
  file += "MTrk";
  file += std::string("\x00\x00\x00", 3) + static_cast<char>(track.size());
  return file + track;
}

const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class MidiPlayback : public playertest::PlayerTest {};

TEST_F(MidiPlayback, SoundFontsPlayMidiAndAreReleasedByTheNextOtherFile) {
  if (!QFileInfo::exists(kSoundFont)) GTEST_SKIP() << "no General MIDI SoundFont installed";
  const QString midi = write("m/tune.mid", smallMidiFile());
  const QString song = wave("m/song.wav");
  TFormMyLirano& f = start();
  f.CheckBoxFullDir->setChecked(false);
  f.state().SoundFontList = QString("^^") + kSoundFont + "^";  // a font in row 3 only
  dialogs->openAnswers.push_back({midi});
  f.ButtonOpenClick();
  EXPECT_EQ(f.Caption(), "Play tune.mid");
  EXPECT_NE(f.state().SoundFontHandles[0], 0u) << "the one font that loads takes slot 0";
  EXPECT_EQ(f.state().SoundFontHandles[1], 0u);
  EXPECT_FALSE(f.state().MciMidiOpen);
  dialogs->openAnswers.push_back({song});
  f.ButtonOpenClick();
  for (uint32_t font : f.state().SoundFontHandles) EXPECT_EQ(font, 0u);
}

TEST_F(MidiPlayback, WithoutFontsTheSystemMidiPlayerPlaysAndPauseIsRefused) {
  const QString midi = write("m/tune.mid", smallMidiFile());
  TFormMyLirano& f = start();
  f.CheckBoxFullDir->setChecked(false);
  f.state().SoundFontList = "/nonexistent/font.sf2^";
  dialogs->openAnswers.push_back({midi});
  f.ButtonOpenClick();
  if (f.state().FileStream == 0) {
    // No stream of the file beside the system player: nothing may keep sounding unseen.
    EXPECT_FALSE(f.state().MciMidiOpen);
    EXPECT_EQ(f.Caption(), "Unsupported File Format.");
    return;
  }
  EXPECT_TRUE(f.state().MciMidiOpen);
  f.ButtonPauseClick();
  EXPECT_FALSE(f.state().Paused);
  EXPECT_EQ(f.Caption(), "Play tune.mid");
  f.ButtonStopClick();
  EXPECT_FALSE(f.state().MciMidiOpen);
}

}  // namespace
