// CD drives and CD streams of the engine, on disc images written by the tests.
#include "AudioFixtures.h"
#include "CdImages.h"
#include "platform/audio/basscd.h"
#include "platform/audio/cd/CdSource.h"
#include "platform/audio/cd/CdText.h"
#include "platform/audio/engine/Engine.h"

#include <atomic>
#include <cstring>
#include <filesystem>

namespace {

using audiotest::decodeAll;
using audiotest::decodeBytes;
using audiotest::EngineTest;
using audiotest::waitFor;
using testenv::audioTracks;
using testenv::CdImage;
using testenv::CdImageTrack;
using testenv::writeCdImage;

// The drive number of the n-th listed image (real drives, if any, come first).
DWORD imageDrive(int n) {
  BASS_CD_INFO info{};
  const std::string name = "img" + std::to_string(n);
  // Real drives may take the first numbers, so the image is found by its name and not by a fixed
  // number. The loop ends at the first number BASS_CD_GetInfo refuses, so it needs no drive count.
  for (DWORD d = 0; BASS_CD_GetInfo(d, &info); ++d)
    if (name == info.name) return d;
  // The not-found value is the same one the drive calls return on failure. A test that uses the
  // result as a drive number without checking it then fails in its next assertion.
  return static_cast<DWORD>(-1);
}

// What the image holds for a stretch of a track, as 16-bit little-endian bytes.
std::vector<uint8_t> expectedBytes(int track, int64_t firstFrame, int64_t frames) {
  std::vector<uint8_t> out;
  // Frames count from the start of the track, not of the disc. A frame is 2 channels of 2 bytes,
  // so a 2352-byte sector holds 588 frames, and callers turn sectors into frames with that factor.
  for (int64_t f = firstFrame; f < firstFrame + frames; ++f)
    for (int ch = 0; ch < 2; ++ch) {
      const int16_t v = testenv::cdSample(track, f, ch);
      // The low byte goes first, whatever the host's own byte order: a sample of -2 (0xFFFE)
      // becomes FE FF.
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  return out;
}

// Splits a block of zero-terminated strings that ends with an empty one: "A\0BC\0\0" gives "A" and
// "BC". The step of strlen + 1 skips each terminator, so the block must have that second zero at
// its end or the walk runs past it.
std::vector<std::string> blockStrings(const char* block) {
  std::vector<std::string> out;
  for (const char* p = block; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

class CdTest : public EngineTest {
 protected:
  // Joins the cue sheet paths with colons. The order given here is the order of the drives, so the
  // first image is img0. A second call in the same test replaces the earlier list, which the tests
  // with several cases rely on.
  void list(const std::vector<CdImage>& images) {
    std::string text;
    for (const CdImage& image : images) text += (text.empty() ? "" : ":") + image.cuePath;
    BASS_CD_SetImages(text.c_str());
  }
  void TearDown() override {
    BASS_CD_SetImages("");
    EngineTest::TearDown();
  }
};

#ifndef LIRANO_CD_PULSE_TEST

TEST_F(CdTest, ImagesAreListedAsDrivesAfterTheRealOnes) {
  CdImage a = writeCdImage(dir.str(), "first", audioTracks(2));
  CdImage b = writeCdImage(dir.str(), "second", audioTracks(1));
  list({a, b});
  const DWORD drive = imageDrive(0);
  ASSERT_NE(drive, static_cast<DWORD>(-1));
  BASS_CD_INFO info{};
  ASSERT_TRUE(BASS_CD_GetInfo(drive, &info));
  EXPECT_STREQ(info.vendor, "Disc image");
  EXPECT_STREQ(info.product, "first.cue");
  ASSERT_TRUE(BASS_CD_GetInfo(drive + 1, &info));
  EXPECT_STREQ(info.name, "img1");
  // Two images were listed, so drive + 2 is one past the last. This refusal is also what ends the
  // search in imageDrive.
  EXPECT_FALSE(BASS_CD_GetInfo(drive + 2, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  EXPECT_EQ(BASS_CD_GetTracks(drive + 2), static_cast<DWORD>(-1));
}

TEST_F(CdTest, TracksLengthsAndDataTracks) {
  struct Case {
    const char* name;
    std::vector<CdImageTrack> tracks;
  };
  // The data track sits between two audio tracks, so that a wrong length for it cannot be hidden
  // at either end of the disc.
  std::vector<CdImageTrack> withData = audioTracks(3, 80);
  withData[1].data = true;
  const Case cases[] = {{"one", audioTracks(1, 150)}, {"data", withData}, {"full", audioTracks(99, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list({writeCdImage(dir.str(), c.name, c.tracks)});
    const DWORD drive = imageDrive(0);
    // A data track still counts as a track here, although it has no audio length below.
    ASSERT_EQ(BASS_CD_GetTracks(drive), c.tracks.size());
    for (size_t t = 0; t < c.tracks.size(); ++t) {
      // Length is in bytes of audio: 150 sectors * 2352 = 352800 bytes, which is 2 s at 75 sectors
      // a second.
      const DWORD expected = c.tracks[t].data ? static_cast<DWORD>(-1) : static_cast<DWORD>(c.tracks[t].sectors * 2352);
      EXPECT_EQ(BASS_CD_GetTrackLength(drive, static_cast<DWORD>(t)), expected) << "track " << t;
    }
    // Track numbers start at 0 in these calls, so the track count itself is the first invalid
    // number.
    EXPECT_EQ(BASS_CD_GetTrackLength(drive, static_cast<DWORD>(c.tracks.size())), static_cast<DWORD>(-1));
  }
}

TEST_F(CdTest, CdTextBlockFromTitleLines) {
  std::vector<CdImageTrack> tracks = audioTracks(3, 75, std::string("Song "));
  // The vector counts from 0 but the text keys count tracks from 1, with 0 for the disc itself.
  // Element 1 is therefore the track that must have no TITLE2 string.
  tracks[1].title.reset();  // no title for track 2
  tracks[2].title = "Caf\xC3\xA9 \xE2\x99\xAB";  // UTF-8 in the cue sheet stays UTF-8
  list({writeCdImage(dir.str(), "text", tracks, std::string("Album"), std::string("Band")),
        writeCdImage(dir.str(), "plain", audioTracks(2))});
  const char* block = BASS_CD_GetID(imageDrive(0), BASS_CDID_TEXT);
  ASSERT_NE(block, nullptr);
  const std::vector<std::string> strings = blockStrings(block);
  EXPECT_NE(std::find(strings.begin(), strings.end(), "TITLE0=Album"), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "PERFORMER0=Band"), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "TITLE1=Song 1"), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "TITLE3=Caf\xC3\xA9 \xE2\x99\xAB"), strings.end());
  // Searching backwards from position 0 can match just at the start of the string, so this is a
  // prefix test: a result of 0 means the string begins with the key.
  for (const std::string& s : strings) EXPECT_NE(s.rfind("TITLE2=", 0), 0u) << s;
  // A disc without any titles gives a null block, not an empty one.
  EXPECT_EQ(BASS_CD_GetID(imageDrive(1), BASS_CDID_TEXT), nullptr);
  EXPECT_EQ(BASS_CD_GetID(imageDrive(1), 99), nullptr);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
}

TEST_F(CdTest, CdTextValuesAreCleanedAndCapped) {
  using platform::audio::cd::cleanCdText;
  // A lone E9 followed by nothing is not valid UTF-8, so the bytes are read as Latin-1 and E9
  // becomes C3 A9.
  EXPECT_EQ(cleanCdText("Caf\xE9"), "Caf\xC3\xA9");                       // Latin-1
  // Decoded once, these four bytes are the characters C3 and A9. Taken as bytes, those two form
  // valid UTF-8 again, which shows the text was encoded twice, so one layer is removed.
  EXPECT_EQ(cleanCdText("Caf\xC3\x83\xC2\xA9"), "Caf\xC3\xA9");           // UTF-8 taken for Latin-1
  // The tab, the escape byte and 7F are dropped, but the printable rest of the escape sequence
  // stays.
  EXPECT_EQ(cleanCdText("a\tb\x1b[31mc\x7f"), "ab[31mc");                  // control characters
  // Proper UTF-8 must pass unchanged: undoing a layer here would leave C4 followed by "r", which
  // is not valid UTF-8.
  EXPECT_EQ(cleanCdText("\xC3\x84rger"), "\xC3\x84rger");
  EXPECT_EQ(cleanCdText("\xFD\x87\xA9"), "\xC3\xBD\xC2\xA9");  // no UTF-8 lead byte: Latin-1, C1 control gone
  const std::string longText(200, 'x');
  EXPECT_EQ(cleanCdText(longText).size(), platform::audio::cd::kMaxCdTextValue);
  std::string euros;
  for (int i = 0; i < 60; ++i) euros += "\xE2\x82\xAC";  // 180 bytes: cut on a character boundary
  // The cap counts bytes, and 53 characters of 3 bytes make 159. A 54th would need 162 and is left
  // out whole instead of being split.
  EXPECT_EQ(cleanCdText(euros).size(), 159u);
}

// Offsets are in sectors and become seconds by dividing by 75: 150, 15000 and 30000 give 2, 200
// and 400. The id then holds the digit sum, the playing time and the track count, in hexadecimal.
TEST_F(CdTest, CddbDiscIdentification) {
  // Worked by hand: seconds 2 and 200 give digit sums 2 + 2; 400 - 2 = 398 = 0x18e seconds; 2 tracks.
  EXPECT_EQ(platform::audio::cd::cddbQueryText({150, 15000}, 30000), "04018e02 2 150 15000 400");
  list({writeCdImage(dir.str(), "id", audioTracks(3, 750))});
  const char* id = BASS_CD_GetID(imageDrive(0), BASS_CDID_CDDB);
  ASSERT_NE(id, nullptr);
  // Tracks at 150, 900, 1650; lead-out 2400 (32 s): digit sums 2 + 1+2 + 2+2 = 9; 32 - 2 = 30 s.
  EXPECT_STREQ(id, "09001e03 3 150 900 1650 32");
}

TEST_F(CdTest, DecodedAudioIsTheImageSampleForSample) {
  std::vector<CdImageTrack> tracks = audioTracks(3, 40);
  tracks[1].data = true;
  list({writeCdImage(dir.str(), "pcm", tracks)});
  const DWORD drive = imageDrive(0);
  HSTREAM stream = BASS_CD_StreamCreate(drive, 0, BASS_STREAM_DECODE);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), 40u * 2352);
  // 40 sectors * 588 frames: decoding must stop at the end of the track and not run on into the
  // data track behind it.
  EXPECT_EQ(decodeAll(stream), expectedBytes(0, 0, 40 * 588));
  // The drive number is in the upper 16 bits and the track in the lower 16.
  EXPECT_EQ(BASS_CD_StreamGetTrack(stream), (drive << 16) | 0u);
  // A data track cannot be switched to; the stream stays on its track.
  EXPECT_FALSE(BASS_CD_StreamSetTrack(stream, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CDTRACK);
  ASSERT_TRUE(BASS_CD_StreamSetTrack(stream, 2));
  EXPECT_EQ(BASS_CD_StreamGetTrack(stream), (drive << 16) | 2u);
  // Seeking inside a sector lands on the exact frame.
  ASSERT_TRUE(BASS_ChannelSetPosition(stream, (1000 + 7) * 4, BASS_POS_BYTE));
  // Frame 1007 lies 419 frames into sector 1, and the 3000 frames end inside sector 6. The read
  // thus starts and stops within sectors and crosses several boundaries.
  EXPECT_EQ(decodeBytes(stream, 3000 * 4), expectedBytes(2, 1007, 3000));
  ASSERT_TRUE(BASS_ChannelSetPosition(stream, 39 * 2352, BASS_POS_BYTE));
  // From the start of the last sector exactly one sector of 588 frames remains.
  EXPECT_EQ(decodeAll(stream), expectedBytes(2, 39 * 588, 588));
  EXPECT_EQ(BASS_CD_StreamCreate(drive, 1, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CDTRACK);
  EXPECT_EQ(BASS_CD_StreamCreate(drive, 3, 0), 0u);
  EXPECT_TRUE(BASS_StreamFree(stream));
  EXPECT_EQ(BASS_CD_StreamGetTrack(stream), static_cast<DWORD>(-1));
}

TEST_F(CdTest, DoorOfAnImageDrive) {
  list({writeCdImage(dir.str(), "door", audioTracks(2))});
  const DWORD drive = imageDrive(0);
  EXPECT_TRUE(BASS_CD_IsReady(drive));
  EXPECT_FALSE(BASS_CD_DoorIsOpen(drive));
  ASSERT_TRUE(BASS_CD_Door(drive, BASS_CD_DOOR_OPEN));
  EXPECT_TRUE(BASS_CD_DoorIsOpen(drive));
  EXPECT_FALSE(BASS_CD_IsReady(drive));
  // With the door open there is no disc, so calls that need one fail with the no-disc error
  // although the image is still listed.
  EXPECT_EQ(BASS_CD_GetTracks(drive), static_cast<DWORD>(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOCD);
  EXPECT_EQ(BASS_CD_StreamCreate(drive, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOCD);
  ASSERT_TRUE(BASS_CD_Door(drive, BASS_CD_DOOR_CLOSE));
  ASSERT_TRUE(BASS_CD_Door(drive, BASS_CD_DOOR_LOCK));
  EXPECT_TRUE(BASS_CD_DoorIsLocked(drive));
  EXPECT_FALSE(BASS_CD_Door(drive, BASS_CD_DOOR_OPEN));  // a locked door stays shut
  EXPECT_FALSE(BASS_CD_DoorIsOpen(drive));
  ASSERT_TRUE(BASS_CD_Door(drive, BASS_CD_DOOR_UNLOCK));
  EXPECT_FALSE(BASS_CD_DoorIsLocked(drive));
  // Opening and closing the door did not lose the image: its two tracks are back.
  EXPECT_EQ(BASS_CD_GetTracks(drive), 2u);
  EXPECT_FALSE(BASS_CD_Door(drive, 4));
  EXPECT_TRUE(BASS_CD_SetSpeed(drive, 600));
  EXPECT_TRUE(BASS_CD_Release(drive));
}

TEST_F(CdTest, PlayingStreamEndsWithItsTrackAndCanBeSwitchedOn) {
  list({writeCdImage(dir.str(), "play", audioTracks(2, 15))});  // 0.2 s per track
  const DWORD drive = imageDrive(0);
  HSTREAM stream = BASS_CD_StreamCreate(drive, 0, 0);
  ASSERT_NE(stream, 0u);
  // Atomic because the callback counts the ends while the test polls the counter.
  std::atomic<int> ends{0};
  ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END, 0,
                                [](HSYNC, DWORD, DWORD, void* user) { ++*static_cast<std::atomic<int>*>(user); }, &ends),
            0u);
  ASSERT_NE(BASS_ChannelSetFX(stream, BASS_FX_DX8_PARAMEQ, 1), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_TRUE(waitFor([&] { return BASS_ChannelGetLevel(stream) > 0; }));
  ASSERT_TRUE(waitFor([&] { return ends == 1; }));
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  // The stream outlives the end of its track: given another track it can be played again, and the
  // end callback, which was not set as one-time, fires a second time.
  ASSERT_TRUE(BASS_CD_StreamSetTrack(stream, 1));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(waitFor([&] { return ends == 2; }));
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), 15u * 2352);
  BASS_StreamFree(stream);
}

// A reader whose sectors from `failFrom` on cannot be read.
class FailingReader : public platform::audio::cd::SectorReader {
 public:
  explicit FailingReader(int32_t failFrom) : failFrom_(failFrom) {}
  void seek(int32_t lsn) override { at_ = lsn; }
  // The position moves on even when the read fails, so the next read tries the following sector
  // and not the same one.
  Result read(int16_t* out) override {
    const int32_t lsn = at_++;
    if (lsn >= failFrom_) return Result::Failed;
    // 1176 samples are one sector: 588 frames of 2 channels.
    std::fill(out, out + 1176, int16_t{1000});
    return Result::Ok;
  }

 private:
  int32_t failFrom_;
  int32_t at_ = 0;
};

TEST_F(CdTest, UnreadableSectorsGiveTheErrorSyncAndEndTheStream) {
  using namespace platform::audio::cd;
  auto source = std::make_unique<CdSource>(std::make_unique<FailingReader>(10), std::vector<TrackSpan>{{0, 1000}}, 0);
  source->setTrack(0);
  // The source goes straight into the engine because its reader stands in for a drive and has no
  // drive number to open it by.
  HSTREAM stream = platform::audio::Engine::instance().addChannel(std::move(source), BASS_STREAM_DECODE, "", 0);
  ASSERT_NE(stream, 0u);
  std::vector<DWORD> errors;
  ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_CD_ERROR, 0,
                                [](HSYNC, DWORD, DWORD data, void* user) { static_cast<std::vector<DWORD>*>(user)->push_back(data); },
                                &errors),
            0u);
  const std::vector<uint8_t> all = decodeAll(stream);
  // 10 good sectors, then silence for the failing ones until a second of them has failed in a row.
  ASSERT_EQ(all.size(), static_cast<size_t>(10 + CdSource::kGiveUpAfter - 1) * 2352);
  // 1000 is 0x03E8, so the first byte of the good audio is E8. The byte at 10 * 2352 is the first
  // of sector 10, where the silence begins.
  EXPECT_EQ(all[0], 1000 & 0xFF);
  EXPECT_EQ(all[10 * 2352], 0);
  ASSERT_FALSE(errors.empty());
  // The callback's data is the number of the sector that could not be read.
  EXPECT_EQ(errors.front(), 10u);
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  BASS_StreamFree(stream);
}

TEST_F(CdTest, DiscTakenOutUnderAPlayingStreamEndsIt) {
  list({writeCdImage(dir.str(), "pulled", audioTracks(1, 3000))});  // 40 s
  const DWORD drive = imageDrive(0);
  HSTREAM stream = BASS_CD_StreamCreate(drive, 0, 0);
  ASSERT_NE(stream, 0u);
  std::atomic<int> errors{0}, ends{0};
  auto count = [](HSYNC, DWORD, DWORD, void* user) { ++*static_cast<std::atomic<int>*>(user); };
  BASS_ChannelSetSync(stream, BASS_SYNC_CD_ERROR, 0, count, &errors);
  BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, count, &ends);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(stream, BASS_POS_BYTE) > 0; }));
  // The door is opened once playback has moved, so the disc disappears in the middle of the track.
  ASSERT_TRUE(BASS_CD_Door(drive, BASS_CD_DOOR_OPEN));
  ASSERT_TRUE(waitFor([&] { return ends == 1; }));
  EXPECT_GE(errors.load(), 1);
  // Stopping short of the full 40 s shows that the missing disc ended the stream and not the end
  // of the track.
  EXPECT_LT(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), 3000u * 2352);
  BASS_StreamFree(stream);
}

#else  // the case on the sound server

// Replaces the base set-up instead of extending it: the engine is started on the default device of
// the sound server, and the test is left out where no server is available.
class CdPulseTest : public CdTest {
 protected:
  void SetUp() override {
    REQUIRE_PULSEAUDIO();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr)) << BASS_ErrorGetCode();
  }
};

TEST_F(CdPulseTest, PlaysThroughTheSoundServer) {
  list({writeCdImage(dir.str(), "pulse", audioTracks(1, 20))});
  // Device 0 is the one without sound, so a higher number shows that a real output is in use.
  ASSERT_GT(BASS_GetDevice(), 0u);
  HSTREAM stream = BASS_CD_StreamCreate(imageDrive(0), 0, 0);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(stream, BASS_POS_BYTE) > 0; }));
  EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }));
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), 20u * 2352);
  BASS_StreamFree(stream);
}

#endif

}  // namespace
