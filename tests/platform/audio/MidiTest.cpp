// MIDI: reading Standard MIDI Files, SoundFont sets and their priority, font changes while a stream
// renders, and the system MIDI player's command strings.
#include "MidiFixtures.h"
#include "platform/audio/bassmidi.h"
#include "platform/audio/mci.h"
#include "platform/audio/midi/SmfInfo.h"

using namespace audiotest;

namespace {

TEST(SmfInfoTest, MeasuresSongsAndRejectsDamagedFiles) {
  std::string good = smfFile();
  // 0x100 - 25 is 0xE7, the byte for -25, so the division is 0xE728. Its set top bit marks SMPTE
  // time, where the tempo events no longer count.
  std::string smpte = smfFile(0, static_cast<uint16_t>((0x100 - 25) << 8 | 40));  // 25 fps x 40 = 1000 ticks/s
  // The song has four notes of 480 ticks, 1920 in all. At 480 ticks per half second that is 2.0 s;
  // with the tempo doubled from tick 960 it is 1.0 + 0.5 s; at 1000 ticks per second it is 1.92 s.
  const struct {
    const char* name;
    std::string bytes;
    // The damaged rows cut at fixed offsets: the track count is at bytes 10 and 11, and the first
    // event at byte 22, after the 14-byte header and the 8-byte track header. A data byte placed
    // there has no earlier status to run on.
    bool ok;
    double seconds;
  } cases[] = {
      {"plain", good, true, 2.0},
      {"RIFF RMID", rmidFile(), true, 2.0},
      {"tempo doubles halfway", smfFile(250000), true, 1.5},
      {"SMPTE time", smpte, true, 1.92},
      {"truncated track", good.substr(0, good.size() - 9), false, 0},
      {"no header", "MThx" + good.substr(4), false, 0},
      {"zero tracks", good.substr(0, 10) + std::string("\0\0", 2) + good.substr(12), false, 0},
      {"data byte first", good.substr(0, 22) + std::string("\x00\x3c\x40", 3) + good.substr(22), false, 0},
      {"empty", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::audio::SmfInfo info;
    std::string why;
    bool ok = platform::audio::parseSmf(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), info, &why);
    EXPECT_EQ(ok, c.ok) << why;
    if (ok) {
      EXPECT_NEAR(info.durationSeconds, c.seconds, 1e-9);
      // Tick 1000 lies past the tempo change at 960, so the round trip crosses both tempo
      // sections. Exact equality means that rounding may not lose a tick.
      EXPECT_EQ(info.tickAt(info.secondsAt(1000)), 1000u);
    }
  }
}

class MidiTest : public EngineTest {
 protected:
  // A fatal failure here skips the test body but still runs TearDown, so both font handles start
  // at 0. Each test needs a General MIDI SoundFont on the machine, even those that use only the
  // square wave.
  void SetUp() override {
    EngineTest::SetUp();
    song = dir.write("song.mid", smfFile()).string();
    square = BASS_MIDI_FontInit(dir.write("square.sf2", squareSoundFont()).c_str(), 0);
    ASSERT_NE(square, 0u) << BASS_ErrorGetCode();
    gm = BASS_MIDI_FontInit(mciDefaultSoundFont(), 0);
    ASSERT_NE(gm, 0u) << "no General MIDI SoundFont installed";
  }
  void TearDown() override {
    // Stream 0 stands for the default set. It is emptied before the fonts are freed, so that
    // defaults set by one test do not reach the next.
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(square);
    BASS_MIDI_FontFree(gm);
    EngineTest::TearDown();
  }
  // Opens the song for decoding as float stereo, 8 bytes a frame. An empty list leaves the stream
  // on the default fonts. The checks are non-fatal because gtest's fatal ones cannot be used in a
  // function that returns a value.
  HSTREAM stream(std::vector<HSOUNDFONT> fonts) {
    HSTREAM s = BASS_MIDI_StreamCreateFile(song.c_str(), 0, 0, BASS_MIDI_NOFX | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, 0);
    EXPECT_NE(s, 0u) << BASS_ErrorGetCode();
    if (!fonts.empty()) {
      EXPECT_TRUE(setFonts(s, fonts));
    }
    return s;
  }
  // The order of the list is the priority, first font first. Preset -1 takes the whole font. The
  // result is passed on unchecked because some tests expect a refusal.
  static bool setFonts(HSTREAM s, const std::vector<HSOUNDFONT>& fonts) {
    std::vector<BASS_MIDI_FONT> set;
    for (HSOUNDFONT f : fonts) set.push_back(BASS_MIDI_FONT{f, -1, 0});
    return BASS_MIDI_StreamSetFonts(s, set.data(), static_cast<DWORD>(set.size()));
  }
  // Each call moves the stream on, so two streams can be compared only when both have been read
  // equally far.
  static std::vector<uint8_t> half(HSTREAM s) { return decodeBytes(s, 22050 * 8); }  // half a second of float stereo

  std::string song;
  HSOUNDFONT square = 0, gm = 0;
};

TEST_F(MidiTest, FontsThatCannotLoadAreRefused) {
  // The error tells a path that cannot be read as a file, such as a missing one or a folder, from
  // a readable file with the wrong content.
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(dir / "missing.sf2").string(), BASS_ERROR_FILEOPEN},
      {dir.write("text.sf2", "not a soundfont").string(), BASS_ERROR_FILEFORM},
      {song, BASS_ERROR_FILEFORM},
      {dir.str(), BASS_ERROR_FILEOPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BASS_MIDI_FontInit(c.path.c_str(), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  }
  // A second handle on the file already open as `gm`; freeing it twice leaves the fixture's own
  // handle for TearDown.
  HSOUNDFONT extra = BASS_MIDI_FontInit(mciDefaultSoundFont(), 0);
  EXPECT_TRUE(BASS_MIDI_FontFree(extra));
  EXPECT_FALSE(BASS_MIDI_FontFree(extra));
  BASS_MIDI_FONT freed{extra, -1, 0};
  EXPECT_FALSE(BASS_MIDI_StreamSetFonts(0, &freed, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(MidiTest, StreamHasTheSongsLengthAndRendersSound) {
  HSTREAM s = BASS_MIDI_StreamCreateFile(song.c_str(), 0, 0, BASS_STREAM_DECODE, 0);
  ASSERT_NE(s, 0u);
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
  EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_STREAM_MIDI));
  EXPECT_EQ(info.freq, 44100u);
  EXPECT_EQ(info.chans, 2u);
  // Without the float flag a frame is 4 bytes, so two seconds are 352800 bytes. Decoding must give
  // exactly this length, with no ringing tail after the last note.
  EXPECT_EQ(BASS_ChannelGetLength(s, 0), 2u * 44100 * 4);
  std::vector<uint8_t> all = decodeAll(s);
  EXPECT_EQ(all.size(), 2u * 44100 * 4);
  const auto* pcm = reinterpret_cast<const int16_t*>(all.data());
  int peak = 0;
  for (size_t i = 0; i < all.size() / 2; ++i) peak = std::max(peak, std::abs(int(pcm[i])));
  EXPECT_GT(peak, 1000);  // the system font sounds without any font set
  BASS_StreamFree(s);

  // The second file begins with the right four letters, so it has to be refused for what follows
  // them.
  for (const char* bad : {"missing.mid", "text.mid"}) {
    if (std::string(bad) == "text.mid") dir.write(bad, "MThd but not really");
    EXPECT_EQ(BASS_MIDI_StreamCreateFile((dir / bad).c_str(), 0, 0, 0, 0), 0u);
    EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
  }
}

TEST_F(MidiTest, FontChangeReachesAStreamWhileItRenders) {
  HSTREAM changed = stream({square});
  HSTREAM reference = stream({square});
  EXPECT_EQ(half(changed), half(reference));  // same fonts, same sound
  ASSERT_TRUE(setFonts(changed, {gm}));
  // Both streams are now in their second half second, which opens with a new note at tick 480, so
  // the font is the only difference between them.
  EXPECT_NE(half(changed), half(reference));
  // A playing stream takes fonts too.
  HSTREAM playing = BASS_MIDI_StreamCreateFile(song.c_str(), 0, 0, 0, 0);
  ASSERT_TRUE(BASS_ChannelPlay(playing, FALSE));
  EXPECT_TRUE(setFonts(playing, {square, gm}));
  // Only MIDI streams have fonts.
  std::string pcm = sinePcm16(44100, 1, 1000, 440, 0.5);
  // A plain wave stream is a valid channel handle, so the refusal must come from its type.
  HSTREAM wave = BASS_StreamCreateFile(dir.write("t.wav", wavHeader(44100, 1, 16, pcm.size()) + pcm).c_str(), 0, 0, 0);
  EXPECT_FALSE(setFonts(wave, {square}));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
}

TEST_F(MidiTest, FirstFontOfASetWinsAndDefaultsReachLaterStreams) {
  HSTREAM squareOnly = stream({square});
  HSTREAM squareFirst = stream({square, gm});
  HSTREAM gmFirst = stream({gm, square});
  std::vector<uint8_t> expected = half(squareOnly);
  // Both fonts can play the song's program 0, so matching the square-only sound shows that the
  // first font in the list is used.
  EXPECT_EQ(half(squareFirst), expected);
  EXPECT_NE(half(gmFirst), expected);

  BASS_MIDI_FONT set{square, -1, 0};
  ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &set, 1));
  // Opened after the default set was changed and given no fonts of its own, so it has to take the
  // defaults.
  HSTREAM later = stream({});
  EXPECT_EQ(half(later), expected);
  // Naming preset 0 in place of -1 asks for a single preset, which is refused.
  BASS_MIDI_FONT onePreset{square, 0, 0};
  EXPECT_FALSE(BASS_MIDI_StreamSetFonts(0, &onePreset, 1));
}

TEST_F(MidiTest, SeekingMovesThroughTheSong) {
  HSTREAM a = stream({square});
  HSTREAM b = stream({square});
  decodeBytes(a, 44100 * 8);  // one second rendered
  ASSERT_TRUE(BASS_ChannelSetPosition(b, 44100 * 8, 0));
  EXPECT_EQ(BASS_ChannelGetPosition(b, 0), 44100u * 8);
  // One stream got here by rendering a second and the other by seeking. Only the remaining lengths
  // are compared, not the samples.
  EXPECT_EQ(decodeAll(b).size(), decodeAll(a).size());
  // Three seconds is past the end of the two-second song.
  EXPECT_FALSE(BASS_ChannelSetPosition(b, 3 * 44100 * 8, 0));
}

TEST_F(MidiTest, SystemMidiPlayerFollowsItsCommandStrings) {
  char answer[64];
  std::string open = "open \"" + song + "\" alias MIDIfile";
  ASSERT_EQ(mciSendString(open.c_str(), nullptr, 0, nullptr), MCIERR_OK);
  EXPECT_EQ(mciSendString(open.c_str(), nullptr, 0, nullptr), MCIERR_DUPLICATE_ALIAS);
  // The lengths and positions below are read as milliseconds, so two seconds come back as "2000".
  EXPECT_EQ(mciSendString("set MIDIfile time format ms", nullptr, 0, nullptr), MCIERR_OK);
  EXPECT_EQ(mciSendString("status MIDIfile length", answer, sizeof answer, nullptr), MCIERR_OK);
  EXPECT_STREQ(answer, "2000");
  EXPECT_EQ(mciSendString("play MIDIfile", nullptr, 0, nullptr), MCIERR_OK);
  EXPECT_EQ(mciSendString("status MIDIfile mode", answer, sizeof answer, nullptr), MCIERR_OK);
  EXPECT_STREQ(answer, "playing");
  // Playback runs in real time, so the position is polled until it has passed 100 ms.
  ASSERT_TRUE(waitFor([&] {
    mciSendString("status MIDIfile position", answer, sizeof answer, nullptr);
    return std::atoi(answer) > 100;
  }));
  EXPECT_EQ(mciSendString("stop MIDIfile", nullptr, 0, nullptr), MCIERR_OK);
  EXPECT_EQ(mciSendString("status MIDIfile mode", answer, sizeof answer, nullptr), MCIERR_OK);
  EXPECT_STREQ(answer, "stopped");
  // The player is stopped, so the position stays exactly where the seek put it.
  EXPECT_EQ(mciSendString("seek MIDIfile to 1500", nullptr, 0, nullptr), MCIERR_OK);
  EXPECT_EQ(mciSendString("status MIDIfile position", answer, sizeof answer, nullptr), MCIERR_OK);
  EXPECT_STREQ(answer, "1500");
  EXPECT_EQ(mciSendString("close MIDIfile", nullptr, 0, nullptr), MCIERR_OK);
  EXPECT_EQ(mciSendString("play MIDIfile", nullptr, 0, nullptr), MCIERR_INVALID_DEVICE_NAME);

  std::string missing = "open \"" + (dir / "none.mid").string() + "\" alias MIDIfile";
  EXPECT_EQ(mciSendString(missing.c_str(), nullptr, 0, nullptr), MCIERR_FILE_NOT_FOUND);
  // The failed open above left no alias behind, and the unknown device is reported here, not the
  // unknown verb.
  EXPECT_EQ(mciSendString("dance MIDIfile", nullptr, 0, nullptr), MCIERR_INVALID_DEVICE_NAME);
  EXPECT_EQ(mciSendString("", nullptr, 0, nullptr), MCIERR_UNRECOGNIZED_COMMAND);
  EXPECT_EQ(mciSendString("open", nullptr, 0, nullptr), MCIERR_MISSING_PARAMETER);
}

}  // namespace
