// Plug-ins: the FFmpeg plug-in's declared formats, streams through it, and loading things that are
// not plug-ins.
#include "AudioFixtures.h"

#include <cstring>

using namespace audiotest;

namespace {

// Loads the FFmpeg plug-in through the BASS calls and checks the formats it declares, the streams
// it decodes and the errors for files that are no plug-ins. The tests make their audio with
// command-line encoders in the fixture's directory, then open it as decoding streams, so nothing
// is played. A loaded plug-in would change what the next test can open, so TearDown frees them
// all, which is what handle 0 stands for, before the fixture closes the engine.
class PluginTest : public EngineTest {
 protected:
  void TearDown() override {
    BASS_PluginFree(0);
    EngineTest::TearDown();
  }
};

TEST_F(PluginTest, FfmpegPluginDeclaresEachFormatWithNameAndExtensions) {
  HPLUGIN plugin = BASS_PluginLoad(pluginPath().c_str(), 0);
  ASSERT_NE(plugin, 0u) << BASS_ErrorGetCode();
  const BASS_PLUGININFO* info = BASS_PluginGetInfo(plugin);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->version >> 16, 0x0204u);
  const struct {
    const char* name;
    const char* exts;
    DWORD ctype;
  } expected[] = {
      {"FLAC", "*.flac;*.fla", BASS_CTYPE_STREAM_FLAC},
      {"WavPack", "*.wv", BASS_CTYPE_STREAM_WV},
      {"Monkey's Audio", "*.ape;*.mac", BASS_CTYPE_STREAM_APE},
      {"Advanced Audio Coding", "*.aac;*.adts", BASS_CTYPE_STREAM_AAC},
      {"MPEG-4 Audio", "*.m4a;*.mp4;*.m4b", BASS_CTYPE_STREAM_MP4},
      {"Windows Media Audio", "*.wma;*.asf", BASS_CTYPE_STREAM_WMA},
      {"Opus", "*.opus", BASS_CTYPE_STREAM_OPUS},
  };
  // Has to be an ASSERT: the loop below indexes expected with the plug-in's own count and would
  // run past the array if that were larger. The formats are compared in order.
  ASSERT_EQ(info->formatc, std::size(expected));
  for (DWORD i = 0; i < info->formatc; ++i) {
    EXPECT_STREQ(info->formats[i].name, expected[i].name);
    EXPECT_STREQ(info->formats[i].exts, expected[i].exts);
    EXPECT_EQ(info->formats[i].ctype, expected[i].ctype);
  }
}

TEST_F(PluginTest, PluginFormatsOpenAndDecode) {
  auto wav = dir / "tone.wav";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 1 sine 440 vol 0.5");
  // The commands are only stored here. Each runs in the loop just before its file is opened.
  const struct {
    const char* file;
    std::string command;
    DWORD ctype;
    DWORD rate;
  } cases[] = {
      {"tone.flac", "flac -s -f -o " + quoted(dir / "tone.flac") + " " + quoted(wav), BASS_CTYPE_STREAM_FLAC, 44100},
      {"tone.wv", "wavpack -q -y " + quoted(wav) + " -o " + quoted(dir / "tone.wv"), BASS_CTYPE_STREAM_WV, 44100},
      {"tone.opus", "opusenc --quiet " + quoted(wav) + " " + quoted(dir / "tone.opus"), BASS_CTYPE_STREAM_OPUS, 48000},
      {"tone.m4a", "ffmpeg -y -i " + quoted(wav) + " -c:a aac " + quoted(dir / "tone.m4a"), BASS_CTYPE_STREAM_MP4, 44100},
      {"tone.aac", "ffmpeg -y -i " + quoted(wav) + " -c:a aac -f adts " + quoted(dir / "tone.aac"), BASS_CTYPE_STREAM_AAC, 44100},
      {"tone.wma", "ffmpeg -y -i " + quoted(wav) + " -c:a wmav2 " + quoted(dir / "tone.wma"), BASS_CTYPE_STREAM_WMA, 44100},
  };
  // Without the plug-in these formats are unknown.
  run(cases[0].command);
  // Must come before the plug-in is loaded. It shows that the successes below are due to the
  // plug-in and not to a built-in decoder.
  EXPECT_EQ(BASS_StreamCreateFile((dir / "tone.flac").c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);

  HPLUGIN plugin = BASS_PluginLoad(pluginPath().c_str(), 0);
  ASSERT_NE(plugin, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    run(c.command);
    HSTREAM s = BASS_StreamCreateFile((dir / c.file).c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    EXPECT_EQ(info.ctype, c.ctype);
    // Ties the stream to this plug-in, not merely to the right format.
    EXPECT_EQ(info.plugin, plugin);
    // Differs from the source for Opus only, which decodes at 48000 Hz whatever went in.
    EXPECT_EQ(info.freq, c.rate);
    EXPECT_EQ(info.chans, 2u);
    // Lossy encoders work in whole frames and may add padding, so the length may be off by 70 ms.
    // One AAC frame of 1024 samples is already 23 ms.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(s, decodeAll(s).size()), 1.0, 0.07);
    BASS_StreamFree(s);
  }
}

TEST_F(PluginTest, StreamsOutliveTheirPluginHandle) {
  auto wav = dir / "tone.wav";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 1 sine 440");
  run("flac -s -f -o " + quoted(dir / "tone.flac") + " " + quoted(wav));
  HPLUGIN plugin = BASS_PluginLoad(pluginPath().c_str(), 0);
  HSTREAM s = BASS_StreamCreateFile((dir / "tone.flac").c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(s, 0u);
  // Freed while the stream is open: the handle becomes invalid at once, but the decoder behind the
  // stream has to stay usable.
  ASSERT_TRUE(BASS_PluginFree(plugin));
  EXPECT_EQ(BASS_PluginGetInfo(plugin), nullptr);
  // All of the one second: 44100 frames of 4 bytes.
  EXPECT_EQ(decodeAll(s).size(), 176400u);  // the open stream still decodes
  BASS_StreamFree(s);
  // New files are refused again, so the open stream does not keep the format registered.
  EXPECT_EQ(BASS_StreamCreateFile((dir / "tone.flac").c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
}

TEST_F(PluginTest, ThingsThatAreNotPluginsAreRefusedCleanly) {
  auto text = dir.write("basstext.so", "not a shared object");
  // A missing file gets its own error code, while files that exist but are not plug-ins, and even
  // a directory, share another. The empty path is rejected as a bad parameter.
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(dir / "bassmissing.so").string(), BASS_ERROR_FILEOPEN},
      {text.string(), BASS_ERROR_NOTPLUGIN},
      {"/lib/x86_64-linux-gnu/libz.so.1", BASS_ERROR_NOTPLUGIN},  // a real library without our entry
      {dir.str(), BASS_ERROR_NOTPLUGIN},
      {"", BASS_ERROR_ILLPARAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BASS_PluginLoad(c.path.c_str(), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  }
  // A good plug-in still loads after all the refusals. Loading the same path twice then fails and
  // does not give a second handle.
  ASSERT_NE(BASS_PluginLoad(pluginPath().c_str(), 0), 0u);
  EXPECT_EQ(BASS_PluginLoad(pluginPath().c_str(), 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_FALSE(BASS_PluginFree(12345));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

}  // namespace
