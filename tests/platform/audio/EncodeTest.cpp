// Encoders on channels: the WAVE writer, the installed encoder programs checked with the real decoders,
// programs that die or stall, the program look-up and argument splitting, and encoders freed with
// their channel.
#include "AudioFixtures.h"
#include "platform/audio/bassenc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

using namespace audiotest;

namespace {

// The file is opened in binary so that sample bytes come back unchanged. A file that cannot be
// opened gives an empty string, not an exception, so a missing output shows up in the caller's
// size or content check.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Runs the command through the shell and returns only its standard output. The exit status is
// dropped, so callers judge success by the text, and arguments with spaces need quoting first.
std::string commandOutput(const std::string& command) {
  std::string out;
  // pclose as the deleter waits for the command on each way out; it is not called when popen
  // returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

// Runs every test in a folder of its own as the working folder (where encoder programs are looked
// for first, as the player's AppDir).
class EncodeTest : public EngineTest {
 protected:
  // The base class goes first because `dir` is used here. The working folder belongs to the whole
  // process, so the old one is saved before the change for TearDown to restore.
  void SetUp() override {
    EngineTest::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    EngineTest::TearDown();
  }

  // A 16-bit WAVE file of a two-tone sine; its PCM is kept in `pcm`.
  std::string source(uint32_t rate = 44100, uint16_t chans = 2, double seconds = 2.0) {
    // The frame count is cut to a whole number: 2.0 s at 44100 Hz is 88200 frames, or 352800 bytes
    // in stereo. Each call replaces `pcm`, so a test must compare against it before asking for
    // another source.
    pcm = sinePcm16(rate, chans, static_cast<uint32_t>(seconds * rate), 440, 0.5);
    return dir.write("source.wav", wavHeader(rate, chans, 16, static_cast<uint32_t>(pcm.size())) + pcm).string();
  }

  // Puts an executable shell script into the working folder, so that its bare name is enough as
  // the program in an encoder command line.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n").string();
    ::chmod(path.c_str(), 0755);
    return path;
  }

  std::string pcm;
  std::filesystem::path previous_;
};

// Three layouts go through the built-in writer. The mono case, for example, has 1.3 x 48000 =
// 62400 frames of 2 bytes, so the file must be 44 + 124800 bytes long.
TEST_F(EncodeTest, TheWaveWriterKeepsEverySampleAndFillsInItsSizes) {
  struct Case {
    uint32_t rate;
    uint16_t chans;
  };
  for (const Case& c : {Case{44100, 2}, Case{48000, 1}, Case{22050, 6}}) {
    SCOPED_TRACE(c.rate);
    const HSTREAM stream = BASS_StreamCreateFile(source(c.rate, c.chans, 1.3).c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u);
    const std::string out = (dir / "out.wav").string();
    // With these flags the command argument is the path of the file to write, not a program to
    // run.
    const HENCODE encoder = BASS_Encode_Start(stream, out.c_str(), 0x44, nullptr, nullptr);
    ASSERT_NE(encoder, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(stream), DWORD{BASS_ACTIVE_PLAYING});
    const std::vector<uint8_t> decoded = decodeAll(stream);
    // The stop comes before the file is read, because the comparison needs the last samples and
    // the final sizes on disk.
    EXPECT_TRUE(BASS_Encode_Stop(encoder)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(encoder), DWORD{BASS_ACTIVE_STOPPED});
    const std::string file = readFile(out);
    // This has to be fatal: the compare from offset 44 below throws on a file shorter than that.
    ASSERT_EQ(file.size(), 44 + pcm.size());
    EXPECT_EQ(file.substr(0, 44), wavHeader(c.rate, c.chans, 16, static_cast<uint32_t>(pcm.size())));
    EXPECT_TRUE(file.compare(44, std::string::npos, pcm) == 0) << "the written samples are the source's";
    EXPECT_EQ(decoded.size(), pcm.size()) << "the channel's own data is not taken away";
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
}

// Needs lame, oggenc, flac, wavpack and ffprobe on the machine; a missing encoder fails the test
// and does not skip it. The space in each output name also checks that quoted arguments stay
// whole.
TEST_F(EncodeTest, InstalledEncodersWriteFilesTheRealDecodersAccept) {
  const std::string wav = source(48000, 1, 3.0);
  struct Case {
    const char* command;
    const char* file;
    const char* codec;
    // The FLAC row has its own value because its command reads raw samples and states rate,
    // channels and width itself, while the others learn the format from their input.
    DWORD flags;
  };
  const Case cases[] = {
      {"lame -m s --lowpass 16 --cbr -b 128 - \"out put.mp3\"", "out put.mp3", "mp3", 0x40004},
      {"oggenc -b 128 -o \"out put.ogg\" -", "out put.ogg", "vorbis", 0x40004},
      {"flac -f --force-raw-format --endian=little --sample-rate=48000 --channels=1 --bps=16 --sign=signed -5 "
       "--totally-silent -o \"out put.flac\" -",
       "out put.flac", "flac", 0x40005},
      {"wavpack -y -q -i - -o \"out put.wv\"", "out put.wv", "wavpack", 0x40004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const HSTREAM stream = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u);
    const HENCODE encoder = BASS_Encode_Start(stream, c.command, c.flags, nullptr, nullptr);
    ASSERT_NE(encoder, 0u) << BASS_ErrorGetCode();
    // The decoded bytes are not needed here; pulling them through the channel is what feeds the
    // encoder.
    decodeAll(stream);
    // Stopping by channel handle works as well as by encoder handle. The probe must follow it,
    // since the output is complete only when the program has finished.
    EXPECT_TRUE(BASS_Encode_Stop(stream)) << BASS_ErrorGetText(BASS_ErrorGetCode());
    const std::string path = (dir / c.file).string();
    const std::string probe = commandOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration "
                                            "-of default=nw=1 " + audiotest::quoted(path));
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    // Nine is the length of "duration=", and atof stops at the end of the number, so
    // "duration=3.000000" gives 3.0.
    const double duration = std::atof(probe.substr(probe.find("duration=") + 9).c_str());
    // The tolerance leaves room for lossy codecs that pad to whole frames; an MP3 frame of 1152
    // samples lasts 24 ms at 48 kHz.
    EXPECT_NEAR(duration, 3.0, 0.1) << probe;
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
  EXPECT_EQ(std::system(("flac -t -s " + audiotest::quoted(dir / "out put.flac")).c_str()), 0);
  // Lossless means lossless: the FLAC file decodes to the source's samples.
  run("flac -d -f -s -o " + audiotest::quoted(dir / "back.wav") + " " + audiotest::quoted(dir / "out put.flac"));
  const std::string back = readFile((dir / "back.wav").string());
  // Only the tail is compared, so the length of the header that flac writes does not matter.
  EXPECT_EQ(back.substr(back.size() - pcm.size()), pcm);
}

TEST_F(EncodeTest, AnEncoderThatEndsEarlyIsReportedWithoutAHangOrABrokenPipe) {
  // Reads a little, then goes away: the rest of the data meets a closed pipe.
  script("quitter", "head -c 1000 >/dev/null; exit 0");
  script("failer", "cat >/dev/null; exit 3");
  // Takes no input at all until the test lets it go.
  script("sleeper", "while [ ! -e release ]; do sleep 0.05; done; exit 5");
  // Five seconds make 882000 bytes, far more than the 1000 that the quitter reads, so most of the
  // data has no reader.
  const std::string wav = source(44100, 2, 5.0);

  const HSTREAM stream = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(BASS_Encode_Start(stream, "quitter", 0x40004, nullptr, nullptr), 0u);
  decodeAll(stream);
  // The program ends in its own time, so its death is polled for. The stop below still fails
  // although the script exits with 0: not taking all the data counts as an encoder error.
  EXPECT_TRUE(waitFor([&] { return BASS_Encode_IsActive(stream) == BASS_ACTIVE_STOPPED; }));
  EXPECT_FALSE(BASS_Encode_Stop(stream));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENCODER);
  BASS_StreamFree(stream);

  const HSTREAM second = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(BASS_Encode_Start(second, "failer", 0x40004, nullptr, nullptr), 0u);
  decodeAll(second);
  EXPECT_FALSE(BASS_Encode_Stop(second)) << "a non-zero exit status is a failure";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENCODER);
  BASS_StreamFree(second);

  // A playing channel is never held up by an encoder that takes nothing: it plays on in real time.
  const HSTREAM playing = BASS_StreamCreateFile(wav.c_str(), 0, 0, 0);
  ASSERT_NE(BASS_Encode_Start(playing, "sleeper", 0, nullptr, nullptr), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(playing, FALSE));
  // 44100 * 4 bytes is one second of 16-bit stereo, reached while the sleeper has read nothing.
  EXPECT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(playing, BASS_POS_BYTE) > 44100 * 4; }));
  // A decode-only channel waits for its encoder only up to the queue's limit, never past its death.
  const HSTREAM pulled = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
  const HENCODE dead = BASS_Encode_Start(pulled, "quitter", 0, nullptr, nullptr);
  ASSERT_NE(dead, 0u);
  // The channel still delivers its full length after its encoder has died.
  EXPECT_EQ(decodeAll(pulled).size(), pcm.size());
  EXPECT_FALSE(BASS_Encode_Stop(dead));
  BASS_StreamFree(pulled);
  BASS_StreamFree(playing);  // the sleeper is not freed with its channel (no AUTOFREE)
  // The channel handle still finds the encoder after the channel itself is gone, which is how the
  // stop below reaches it.
  EXPECT_EQ(BASS_Encode_IsActive(playing), DWORD{BASS_ACTIVE_PLAYING});
  // The sleeper polls for this file in the working folder and exits with 5 once it appears. It
  // must exist before the stop, which reports that exit status.
  dir.write("release", "");
  EXPECT_FALSE(BASS_Encode_Stop(playing)) << "its failure is reported";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENCODER);
}

TEST_F(EncodeTest, ProgramsAreFoundInTheWorkingFolderFirstAndGetTheirArgumentsUnsplit) {
  const std::string wav = source(44100, 2, 0.5);
  // A "lame" of our own in the working folder: it records its arguments and its input's length.
  script("lame", "for a in \"$@\"; do echo \"[$a]\"; done > args.txt; wc -c > size.txt");
  const HSTREAM stream = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(BASS_Encode_Start(stream, "lame -b 128 - \"my song; rm -rf x.mp3\" $HOME", 0x40004, nullptr, nullptr), 0u);
  decodeAll(stream);
  // No explicit stop here: both text files are read straight afterwards, so freeing the channel
  // has to wait until the script has finished writing them.
  ASSERT_TRUE(BASS_StreamFree(stream)) << "the encoder is freed with the channel";
  EXPECT_EQ(BASS_Encode_IsActive(stream), DWORD{BASS_ACTIVE_STOPPED});
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << "nothing is left of it";
  EXPECT_EQ(readFile((dir / "args.txt").string()), "[-b]\n[128]\n[-]\n[my song; rm -rf x.mp3]\n[$HOME]\n")
      << "no shell ever sees the command line";
  // The script's input is a 44-byte header and the samples: 0.5 s is 22050 frames or 88200 bytes,
  // so wc counts 88244.
  EXPECT_EQ(std::stoul(readFile((dir / "size.txt").string())), 44 + pcm.size());
}

// Each refused start returns 0, and its error code is read at once, before another call can
// replace it.
TEST_F(EncodeTest, StartFailuresSayWhy) {
  const std::string wav = source(44100, 2, 0.2);
  const HSTREAM stream = BASS_StreamCreateFile(wav.c_str(), 0, 0, BASS_STREAM_DECODE);
  EXPECT_EQ(BASS_Encode_Start(stream, "no-such-encoder-program -", 0x40004, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_EQ(BASS_Encode_Start(stream, (dir / "no/such/folder.wav").c_str(), 0x44, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_EQ(BASS_Encode_Start(stream, "", 0x40004, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_EQ(BASS_Encode_Start(12345, "lame -", 0x40004, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  // None of the failed starts left an encoder on the channel, so the stop reports a bad handle and
  // not an encoder failure.
  EXPECT_FALSE(BASS_Encode_Stop(stream));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  BASS_StreamFree(stream);
}

}  // namespace
