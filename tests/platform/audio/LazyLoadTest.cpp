// The engine's heavy libraries come in only when a file needs them: an MP3 plays on libmpg123 alone,
// and FFmpeg's tree is mapped the first time a format of its own is opened.
#include "AudioFixtures.h"

#include "platform/lazy/LazyLibrary.h"

#include <fstream>

using namespace audiotest;

namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + library) != std::string::npos) return true;
  return false;
}

class LazyLoadTest : public EngineTest {};

TEST_F(LazyLoadTest, Mp3DecodesWithoutFfmpegAndOtherFormatsLoadItOnDemand) {
  if (!std::string(LAZY_TRAMPOLINES)[0]) GTEST_SKIP() << "libraries are linked directly on this processor";
  auto wav = dir / "tone.wav";
  auto mp3 = dir / "tone.mp3";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 2 sine 440 vol 0.5");
  run("lame --quiet -b 192 " + quoted(wav) + " " + quoted(mp3));

  HSTREAM s = BASS_StreamCreateFile(mp3.c_str(), 0, 0, 0);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(s, 0) > 44100; }));
  for (const char* library : {"libavcodec.so", "libavformat.so", "libfluidsynth.so", "libcurl.so", "libcdio.so"}) {
    SCOPED_TRACE(library);
    EXPECT_FALSE(mapped(library));
  }
  for (const char* group : {"ffmpeg", "fluidsynth", "curl", "cdio"}) EXPECT_FALSE(platform::lazy::isLoaded(group)) << group;
  BASS_StreamFree(s);

  // A WAVE file goes through FFmpeg, which is opened now and decodes as usual.
  HSTREAM w = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(w, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(decodeAll(w).size(), 2u * 44100 * 4);
  EXPECT_TRUE(platform::lazy::isLoaded("ffmpeg"));
  EXPECT_TRUE(mapped("libavcodec.so"));
  EXPECT_FALSE(mapped("libfluidsynth.so"));
  BASS_StreamFree(w);
}

}  // namespace
