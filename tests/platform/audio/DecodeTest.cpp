// Decoding through decode-only streams: exact data, lengths, sample-accurate seeking, 64-bit positions
// and what bad files do.
#include "AudioFixtures.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

using namespace audiotest;

namespace {

class DecodeTest : public EngineTest {};

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(DecodeTest, PcmWaveDecodesToTheSameBytesInEachSampleFormat) {
  const uint32_t frames = 30000;
  std::string pcm16 = sinePcm16(44100, 2, frames, 440, 0.9);
  std::string pcm8;
  // 8-bit wave samples are unsigned with silence at 128, so this sine runs from 28 to 228.
  for (uint32_t i = 0; i < frames; ++i) pcm8 += static_cast<char>(128 + std::lround(100 * std::sin(i * 0.05)));
  std::vector<uint8_t> asFloat;
  for (size_t i = 0; i + 1 < pcm16.size(); i += 2) {
    // Puts the low and high byte together, lets the cast restore the sign, and scales to the range
    // from -1 to just under 1: 16384 becomes 0.5 and -32768 becomes -1. Dividing by a power of two
    // is exact in a float, so the results can be compared byte for byte.
    float f = static_cast<int16_t>(static_cast<uint8_t>(pcm16[i]) | static_cast<uint8_t>(pcm16[i + 1]) << 8) / 32768.0f;
    auto* b = reinterpret_cast<const uint8_t*>(&f);
    asFloat.insert(asFloat.end(), b, b + 4);
  }
  struct Case {
    const char* name;
    std::string file;
    DWORD flags;
    std::vector<uint8_t> expected;
    DWORD infoFlags;
    DWORD chans;
  } cases[] = {
      {"16-bit stereo", wavHeader(44100, 2, 16, pcm16.size()) + pcm16, 0, bytesOf(pcm16), 0, 2},
      {"8-bit mono", wavHeader(22050, 1, 8, pcm8.size()) + pcm8, 0, bytesOf(pcm8), BASS_SAMPLE_8BITS, 1},
      {"16-bit as float", wavHeader(44100, 2, 16, pcm16.size()) + pcm16, BASS_SAMPLE_FLOAT, asFloat, BASS_SAMPLE_FLOAT, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write(std::string(c.name) + ".wav", c.file);
    HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, c.flags | BASS_STREAM_DECODE);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    // The mask leaves out the other flags, such as the decode flag the stream was made with.
    EXPECT_EQ(info.flags & (BASS_SAMPLE_8BITS | BASS_SAMPLE_FLOAT), c.infoFlags);
    EXPECT_EQ(info.chans, c.chans);
    EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_STREAM_WAV_PCM));
    // Lengths and positions count bytes of the delivered format, not of the file: the 16-bit file
    // read as float is twice as long as its own data.
    EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), c.expected.size());
    std::vector<uint8_t> got = decodeAll(s, 4096);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), c.expected.size());
    EXPECT_TRUE(BASS_StreamFree(s));
  }
}

TEST_F(DecodeTest, OffsetAndLengthSelectAFileInsideAFile) {
  std::string pcm = sinePcm16(44100, 2, 5000, 440, 0.5);
  std::string wave = wavHeader(44100, 2, 16, pcm.size()) + pcm;
  // The wave is surrounded by filler on both sides, so a decoder that ignored the offset would
  // find no header at the start.
  auto path = dir.write("container.bin", std::string(1000, 'x') + wave + std::string(3000, 'y'));
  HSTREAM s = BASS_StreamCreateFile(path.c_str(), 1000, wave.size(), BASS_STREAM_DECODE);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(decodeAll(s), bytesOf(pcm));
  // The file end is measured inside the window, so the 1000 bytes before it and the 3000 after it
  // do not count.
  EXPECT_EQ(BASS_StreamGetFilePosition(s, BASS_FILEPOS_END), wave.size());
  BASS_StreamFree(s);
  // the same bytes from memory
  HSTREAM m = BASS_StreamCreateMemory(wave.data(), wave.size(), BASS_STREAM_DECODE);
  ASSERT_NE(m, 0u);
  EXPECT_EQ(decodeAll(m), bytesOf(pcm));
  BASS_StreamFree(m);
  // An offset far beyond the end of the file is refused as a bad parameter, not as a file that
  // cannot be read.
  EXPECT_EQ(BASS_StreamCreateFile(path.c_str(), 1u << 30, 0, BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(DecodeTest, BuiltInFormatsReportTheirChannelTypes) {
  auto wav = dir / "tone.wav";
  // The other files are made from this one, so it must exist before the cases run. The first case
  // needs no conversion and runs the command "true", which does nothing.
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 1 sine 440");
  struct Case {
    const char* file;
    std::string command;
    DWORD ctype;
  } cases[] = {
      {"tone.wav", "true", BASS_CTYPE_STREAM_WAV_PCM},
      {"tone.aif", "sox " + quoted(wav) + " " + quoted(dir / "tone.aif"), BASS_CTYPE_STREAM_AIFF},
      {"tone.mp3", "lame --quiet -b 128 " + quoted(wav) + " " + quoted(dir / "tone.mp3"), BASS_CTYPE_STREAM_MP3},
      {"tone.mp2", "ffmpeg -y -i " + quoted(wav) + " -c:a mp2 " + quoted(dir / "tone.mp2"), BASS_CTYPE_STREAM_MP2},
      {"tone.ogg", "oggenc -Q -o " + quoted(dir / "tone.ogg") + " " + quoted(wav), BASS_CTYPE_STREAM_VORBIS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    run(c.command);
    HSTREAM s = BASS_StreamCreateFile((dir / c.file).c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
    EXPECT_EQ(info.ctype, c.ctype);
    EXPECT_EQ(info.freq, 44100u);
    // A plugin number of 0 means that the engine's own decoder took the file.
    EXPECT_EQ(info.plugin, 0u);
    float freq = 0;
    EXPECT_TRUE(BASS_ChannelGetAttribute(s, BASS_ATTRIB_FREQ, &freq));
    EXPECT_EQ(freq, 44100.0f);
    // about one second of audio (encoders may pad a little)
    double seconds = BASS_ChannelBytes2Seconds(s, decodeAll(s).size());
    // 0.06 s is 2646 frames, a little more than two MPEG frames of 1152, which leaves room for
    // encoder padding but not for a wrong rate.
    EXPECT_NEAR(seconds, 1.0, 0.06);
    BASS_StreamFree(s);
  }
}

// Decodes the whole file, then checks the length and that a seek to any frame delivers exactly the
// frames a straight decode has there.
void expectSampleExactSeeking(const std::filesystem::path& file) {
  // A failed ASSERT in this helper leaves the helper alone, not the calling test, so clean-up in
  // the caller still runs.
  HSTREAM whole = BASS_StreamCreateFile(file.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(whole, 0u) << BASS_ErrorGetCode();
  std::vector<uint8_t> all = decodeAll(whole);
  // Guards against comparing next to nothing. The seeks below need more than this: frame 100000 is
  // byte 400000, and the 5 s files of the callers have about 882000 bytes.
  ASSERT_GT(all.size(), 100000u);
  EXPECT_EQ(BASS_ChannelGetLength(whole, BASS_POS_BYTE), all.size());
  BASS_StreamFree(whole);

  // A second stream is used so that the first seek starts from a fresh decoder and not from one
  // that has already run through the file.
  HSTREAM s = BASS_StreamCreateFile(file.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(s, 0u);
  const uint64_t frames = all.size() / 4;
  // The order jumps forwards and backwards, so a seek cannot succeed just by decoding on. 1151 and
  // 1152 lie on either side of an MPEG frame boundary, and 1 and 0 test the very start.
  for (uint64_t frame : {uint64_t{100000}, uint64_t{1}, uint64_t{1151}, uint64_t{1152}, uint64_t{44100}, frames - 3000,
                         uint64_t{0}, uint64_t{77777}}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    ASSERT_TRUE(BASS_ChannelSetPosition(s, frame * 4, BASS_POS_BYTE)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), frame * 4);
    // Keeps the request inside the file. Even the seek to 3000 frames before the end has 12000
    // bytes left, so the full 8192 are compared there too.
    size_t want = std::min<size_t>(8192, all.size() - frame * 4);
    std::vector<uint8_t> got = decodeBytes(s, want);
    ASSERT_EQ(got.size(), want);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<std::ptrdiff_t>(frame * 4)));
  }
  // The end is a valid position; past it is not.
  EXPECT_TRUE(BASS_ChannelSetPosition(s, all.size(), BASS_POS_BYTE));
  // At the end position a read gives the error value, not a count of 0.
  EXPECT_EQ(BASS_ChannelGetData(s, std::vector<uint8_t>(64).data(), 64), static_cast<DWORD>(-1));
  EXPECT_FALSE(BASS_ChannelSetPosition(s, all.size() + 4, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  BASS_StreamFree(s);
}

TEST_F(DecodeTest, VbrMp3LengthAndSeekingAreSampleExact) {
  auto wav = dir / "sweep.wav";
  auto mp3 = dir / "sweep.mp3";
  // The pitch keeps changing and differs between the channels. In a steady tone, data taken from a
  // whole number of periods too early or too late would look the same.
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 5 sine 100-8000 sine 300-3000 vol 0.7");
  // With a variable bit rate the length cannot be worked out from the file size and one frame's
  // rate, and neither can the place of a frame in the file.
  run("lame --quiet -V 2 " + quoted(wav) + " " + quoted(mp3));
  expectSampleExactSeeking(mp3);
}

// MPEG audio is read ahead in blocks: a window of a file must end where it says, in the middle of
// a frame, even when what follows it in the file is more of the same audio.
TEST_F(DecodeTest, MpegAudioInsideAFileDecodesAsFromMemory) {
  auto wav = dir / "tone.wav";
  auto mp3 = dir / "tone.mp3";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 8 sine 200-5000 vol 0.6");
  run("lame --quiet -b 160 " + quoted(wav) + " " + quoted(mp3));
  std::ifstream in(mp3, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(whole.size(), 128u * 1024);  // more than one block
  // The second copy begins right where the first ends, so reading beyond the window would find
  // valid frames and deliver extra audio instead of failing.
  const auto path = dir.write("container.bin", std::string(777, 'x') + whole + whole);
  // At 160 kbit/s and 44100 Hz a frame is about 522 bytes, so taking off 100 leaves the last one
  // incomplete.
  const std::string bytes = whole.substr(0, whole.size() - 100);  // the window cuts the last frame

  // Memory holds nothing after the cut, so this decode shows what the window in the file must
  // give.
  HSTREAM m = BASS_StreamCreateMemory(bytes.data(), bytes.size(), BASS_STREAM_DECODE);
  ASSERT_NE(m, 0u) << BASS_ErrorGetCode();
  const std::vector<uint8_t> expected = decodeAll(m);
  BASS_StreamFree(m);

  HSTREAM s = BASS_StreamCreateFile(path.c_str(), 777, bytes.size(), BASS_STREAM_DECODE);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), expected.size());
  EXPECT_EQ(decodeAll(s), expected);
  // back to the middle: the block read last is not where the decoder goes
  ASSERT_TRUE(BASS_ChannelSetPosition(s, expected.size() / 8, BASS_POS_BYTE));
  const std::vector<uint8_t> middle = decodeBytes(s, 8192);
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 8)));
  BASS_StreamFree(s);
}

TEST_F(DecodeTest, FlacLengthAndSeekingAreSampleExact) {
  // FLAC comes from a plugin, which has to be loaded before the file is opened.
  ASSERT_NE(BASS_PluginLoad(pluginPath().c_str(), 0), 0u) << BASS_ErrorGetCode();
  auto wav = dir / "sweep.wav";
  auto flac = dir / "sweep.flac";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 5 sine 100-8000 sine 300-3000 vol 0.7");
  run("flac -s -f -o " + quoted(flac) + " " + quoted(wav));
  expectSampleExactSeeking(flac);
  BASS_PluginFree(0);
}

TEST_F(DecodeTest, PositionsPastFourGigabytesStayExact) {
  // Four hours of stereo 16-bit audio in a sparse file (silence) with a marked stretch near the end;
  // decoded as float, its positions are far past 2^32 bytes.
  const uint64_t frames = 4ull * 3600 * 44100;
  const uint64_t marker = 600000000;
  auto path = dir / "long.wav";
  {
    std::ofstream out(path, std::ios::binary);
    out << wavHeader(44100, 2, 16, static_cast<uint32_t>(frames * 4));
    // The data begins after the 44-byte header, and a frame in the file has 4 bytes. The skipped
    // part is not written and reads as zeros.
    out.seekp(static_cast<std::streamoff>(44 + marker * 4));
    std::string mark;
    for (int i = 0; i < 100; ++i) {
      putLe16(mark, static_cast<uint16_t>(i * 300));
      // The two channels are mirrored, so swapped or shifted samples would show. The largest value
      // is 99 * 300 = 29700, which fits 16 bits with either sign.
      putLe16(mark, static_cast<uint16_t>(-i * 300));
    }
    out << mark;
  }
  // Extends the file to its full length without writing the rest, so the header's size is true and
  // the disk use stays small.
  std::filesystem::resize_file(path, 44 + frames * 4);

  HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), frames * 8);
  const QWORD at = marker * 8;
  ASSERT_GT(at, 1ull << 32);
  // The way through seconds and back must return the same byte: a double has enough digits for
  // 4800000000, where a float would round.
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(s, BASS_ChannelBytes2Seconds(s, at)), at);
  ASSERT_TRUE(BASS_ChannelSetPosition(s, at, BASS_POS_BYTE)) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), at);
  std::vector<float> got(200);
  // 800 bytes are 100 frames of two 4-byte samples, exactly the marked stretch.
  ASSERT_EQ(BASS_ChannelGetData(s, got.data(), 800), 800u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_FLOAT_EQ(got[2 * i], i * 300 / 32768.0f);
    EXPECT_FLOAT_EQ(got[2 * i + 1], -i * 300 / 32768.0f);
  }
  EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), at + 800);
  EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(s, at + 800), (marker + 100) / 44100.0);
  BASS_StreamFree(s);
}

TEST_F(DecodeTest, BadFilesGiveNoHandleAndSayWhy) {
  auto mp3 = dir / "good.mp3";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(dir / "good.wav") + " synth 2 sine 440");
  run("lame --quiet -b 128 " + quoted(dir / "good.wav") + " " + quoted(mp3));
  std::string mp3Bytes;
  {
    std::ifstream in(mp3, std::ios::binary);
    mp3Bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // A folder with an audio name can be found but not read as a file, and must be reported like a
  // missing one.
  std::filesystem::create_directory(dir / "folder.mp3");

  struct Case {
    const char* name;
    std::string content;  // written unless the name is "missing.mp3" or a folder
    int error;            // 0 = any error code
  } cases[] = {
      {"missing.mp3", "", BASS_ERROR_FILEOPEN},
      {"folder.mp3", "", BASS_ERROR_FILEOPEN},
      {"empty.mp3", "", BASS_ERROR_EMPTY},
      {"text.mp3", "This is not audio at all, just some words.\n", BASS_ERROR_FILEFORM},
      {"noise.ogg", noise, BASS_ERROR_FILEFORM},
      {"header-only.wav", wavHeader(44100, 2, 16, 0), 0},
      {"truncated.mp3", mp3Bytes.substr(0, 60), 0},
      {"zero-channels.wav", wavHeader(44100, 0, 16, 4000) + std::string(4000, '\1'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    if (name != "missing.mp3" && name != "folder.mp3") dir.write(name, c.content);
    HSTREAM s = BASS_StreamCreateFile((dir / name).c_str(), 0, 0, BASS_STREAM_DECODE);
    EXPECT_EQ(s, 0u);
    // Where the table has 0 the exact reason is left open, but the error must not be the success
    // code.
    if (c.error) EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    else EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
  }
  EXPECT_EQ(BASS_StreamCreateFile(nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(BASS_StreamCreateMemory(nullptr, 10, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

// Shared by the cases because the callback is a plain function without user data, so each case has
// to set it back to 0.
std::atomic<int> endCount{0};
void countEnd(HSYNC, DWORD, DWORD, void*) { ++endCount; }

TEST_F(DecodeTest, FileThatBreaksMidwayEndsTheChannelOnce) {
  auto wav = dir / "song.wav";
  run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 3 sine 440");
  run("lame --quiet -b 128 " + quoted(wav) + " " + quoted(dir / "song.mp3"));
  std::string bytes;
  {
    std::ifstream in(dir / "song.mp3", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::mt19937 rng(3);
  // Noise replaces the bytes from a third to half of the file. The start stays intact so that the
  // file opens, and good frames follow the damage.
  for (size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(rng());
  // The header promises 10 s, but just one second of samples follows.
  std::string wavBytes = wavHeader(44100, 2, 16, 44100 * 4 * 10) + sinePcm16(44100, 2, 44100, 440, 0.5);

  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"damaged.mp3", bytes}, {"cut-short.mp3", bytes.substr(0, bytes.size() / 2)}, {"cut-short.wav", wavBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write(c.name, c.content);
    HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    endCount = 0;
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_END, 0, countEnd, nullptr), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    std::vector<uint8_t> all = decodeAll(s);
    // 44100 bytes are a quarter of a second of 16-bit stereo: the good part before the break must
    // still be delivered.
    EXPECT_GT(all.size(), 44100u);
    EXPECT_EQ(endCount.load(), 1);
    EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    char buffer[64];
    EXPECT_EQ(BASS_ChannelGetData(s, buffer, sizeof buffer), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    // Reading again after the end gives an error but must not report the end a second time.
    EXPECT_EQ(endCount.load(), 1);
    BASS_StreamFree(s);
  }
}

std::atomic<int> positionCalls{0};
void countPosition(HSYNC, DWORD, DWORD, void*) { ++positionCalls; }

TEST_F(DecodeTest, PositionCallbacksFireWhenTheDataPassesThem) {
  std::string pcm = sinePcm16(44100, 2, 44100, 440, 0.5);
  auto path = dir.write("one-second.wav", wavHeader(44100, 2, 16, pcm.size()) + pcm);
  HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, BASS_STREAM_DECODE);
  positionCalls = 0;
  // 88200 bytes are half a second in. This callback stays set, while the next one is removed after
  // it has fired once.
  HSYNC everyTime = BASS_ChannelSetSync(s, BASS_SYNC_POS, 88200, countPosition, nullptr);
  ASSERT_NE(everyTime, 0u);
  ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_POS | BASS_SYNC_ONETIME, 100000, countPosition, nullptr), 0u);
  decodeBytes(s, 88200);
  EXPECT_EQ(positionCalls.load(), 0);  // not reached yet: the data stops just before it
  // This read goes from 88200 to 108200 and passes both marks, at 88200 and at 100000.
  decodeBytes(s, 20000);
  EXPECT_EQ(positionCalls.load(), 2);
  // Going back to the start makes the lasting callback due again, so the second full pass adds one
  // call.
  BASS_ChannelSetPosition(s, 0, 0);
  decodeAll(s);
  EXPECT_EQ(positionCalls.load(), 3);  // the one-time callback is gone
  EXPECT_TRUE(BASS_ChannelRemoveSync(s, everyTime));
  BASS_ChannelSetPosition(s, 0, 0);
  decodeAll(s);
  EXPECT_EQ(positionCalls.load(), 3);
  // Removing it a second time fails, because the handle went with the first removal.
  EXPECT_FALSE(BASS_ChannelRemoveSync(s, everyTime));
  BASS_StreamFree(s);
}

TEST_F(DecodeTest, FilePositionFollowsTheDecodingAndConversionsUseTheChannelFormat) {
  std::string pcm = sinePcm16(44100, 2, 44100 * 2, 440, 0.5);
  auto path = dir.write("two-seconds.wav", wavHeader(44100, 2, 16, pcm.size()) + pcm);
  HSTREAM s = BASS_StreamCreateFile(path.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(s, 0u);
  // The file end includes the 44-byte header, unlike the channel length, which counts decoded
  // bytes.
  EXPECT_EQ(BASS_StreamGetFilePosition(s, BASS_FILEPOS_END), 44 + pcm.size());
  QWORD before = BASS_StreamGetFilePosition(s, BASS_FILEPOS_CURRENT);
  decodeBytes(s, 176400);
  QWORD after = BASS_StreamGetFilePosition(s, BASS_FILEPOS_CURRENT);
  EXPECT_GT(after, before);
  // The file may be read ahead of the decoded data, so the position is held to a range and not to
  // an exact value.
  EXPECT_LE(after, 44 + pcm.size());
  // Asking for the connection state makes no sense for a local file, and the answer is the 64-bit
  // error value.
  EXPECT_EQ(BASS_StreamGetFilePosition(s, BASS_FILEPOS_CONNECTED), static_cast<QWORD>(-1));
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(s, 1.0), 176400u);
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(s, 0.5), 88200u);
  EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(s, 176400), 1.0);
  // a decode-only channel cannot be played; stopped, it has no data until it is moved
  EXPECT_FALSE(BASS_ChannelPlay(s, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
  ASSERT_TRUE(BASS_ChannelStop(s));
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  char block[64];
  EXPECT_EQ(BASS_ChannelGetData(s, block, sizeof block), static_cast<DWORD>(-1));
  // Setting a position is what brings a stopped decode channel back: it counts as playing again
  // and delivers data without a play call.
  ASSERT_TRUE(BASS_ChannelSetPosition(s, 0, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  EXPECT_EQ(BASS_ChannelGetData(s, block, sizeof block), sizeof block);
  BASS_StreamFree(s);
  // a freed handle is dead for every call
  EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), static_cast<QWORD>(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  // The activity call has no error value of its own here: a freed handle just reads as stopped.
  EXPECT_EQ(BASS_ChannelIsActive(s), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  EXPECT_FALSE(BASS_StreamFree(s));
}

}  // namespace
