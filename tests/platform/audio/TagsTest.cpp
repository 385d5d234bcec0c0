// TAGS_Read over the tag formats the player meets: ID3v2 (MP3), Vorbis comments (Ogg), APE (WavPack).
#include "AudioFixtures.h"
#include "platform/audio/tags.h"

using namespace audiotest;

namespace {

// Makes a half-second tone with sox, encodes it with command line encoders, and reads the tags
// back through a decoding stream. One test expects the same seven values from three tag formats;
// the other expects empty text where there is nothing to read. The sox, lame, oggenc and wavpack
// programs must be installed.
class TagsTest : public EngineTest {};

TEST_F(TagsTest, EachTagFormatFillsTheSevenFields) {
  // The plug-in is loaded before the first stream is created, so that it can take part in opening
  // the files.
  ASSERT_NE(BASS_PluginLoad(pluginPath().c_str(), 0), 0u);
  auto wav = dir / "t.wav";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.5 sine 440");
  // Each encoder names the fields in its own way, but the values are the same, so one table of
  // expected fields serves all the files.
  const struct {
    const char* file;
    std::string command;
  } cases[] = {
      {"id3v2.mp3", "lame --quiet --id3v2-only --tt 'Blue Song' --ta 'The Band' --tl 'First Album' --ty 1999 "
                    "--tc 'Nice one' --tn 7 --tg Jazz " + quoted(wav) + " " + quoted(dir / "id3v2.mp3")},
      {"vorbis.ogg", "oggenc -Q -t 'Blue Song' -a 'The Band' -l 'First Album' -d 1999 -c 'COMMENT=Nice one' -N 7 "
                     "-G Jazz -o " + quoted(dir / "vorbis.ogg") + " " + quoted(wav)},
      {"ape.wv", "wavpack -q -y -w 'Title=Blue Song' -w 'Artist=The Band' -w 'Album=First Album' -w 'Year=1999' "
                 "-w 'Comment=Nice one' -w 'Track=7' -w 'Genre=Jazz' " + quoted(wav) + " -o " + quoted(dir / "ape.wv")},
  };
  const struct {
    const char* format;
    const char* value;
  } fields[] = {{"%TRCK", "7"},   {"%TITL", "Blue Song"}, {"%ARTI", "The Band"}, {"%ALBM", "First Album"},
                {"%GNRE", "Jazz"}, {"%YEAR", "1999"},      {"%CMNT", "Nice one"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    run(c.command);
    HSTREAM s = BASS_StreamCreateFile((dir / c.file).c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    for (const auto& f : fields) EXPECT_STREQ(TAGS_Read(s, f.format), f.value) << f.format;
    // Literal text passes through between the fields, and %% becomes a single percent sign.
    EXPECT_STREQ(TAGS_Read(s, "%ARTI - %TITL (100%%)"), "The Band - Blue Song (100%)");
    BASS_StreamFree(s);
  }
}

TEST_F(TagsTest, MissingTagsAndBadHandlesGiveEmptyText) {
  auto wav = dir / "plain.wav";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.5 sine 440");
  run("lame --quiet " + quoted(wav) + " " + quoted(dir / "plain.mp3"));
  HSTREAM s = BASS_StreamCreateFile((dir / "plain.mp3").c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(s, 0u);
  for (const char* f : {"%TRCK", "%TITL", "%ARTI", "%ALBM", "%GNRE", "%YEAR", "%CMNT"}) EXPECT_STREQ(TAGS_Read(s, f), "");
  BASS_StreamFree(s);
  // The handle was freed just above. EXPECT_STREQ does not match a null pointer with "", so the
  // result must be a real empty string.
  EXPECT_STREQ(TAGS_Read(s, "%TITL"), "");
  EXPECT_STREQ(TAGS_Read(0, nullptr), "");
  // For a missing file only the field becomes empty; the brackets around it stay.
  EXPECT_STREQ(TAGS_ReadFile((dir / "none.mp3").c_str(), "[%TITL]"), "[]");
}

}  // namespace
