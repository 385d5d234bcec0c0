// The capture source's ring arithmetic, driven by a ring the test fills itself (the part a sound
// server would write).
#include "identifier/capture/CaptureSource.h"
#include "platform/pulse/PulseCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace soniqa {
namespace {

// Hands the source's calls on to a ring that outlives the source's hold on it, as a sound server's
// memory outlives a client that lets go of its stream.
class SharedRing : public platform::pulse::CaptureBuffer {
 public:
  // The base ring is given a single byte because the three overrides below send their calls to
  // ring_, so the base's own storage plays no part in them.
  explicit SharedRing(std::shared_ptr<platform::pulse::CaptureBuffer> ring) : CaptureBuffer(1), ring_(std::move(ring)) {}
  int currentPosition(uint32_t& position) override { return ring_->currentPosition(position); }
  int lock(uint32_t offset, uint32_t bytes, platform::pulse::Pieces& pieces) override { return ring_->lock(offset, bytes, pieces); }
  int unlock(const platform::pulse::Pieces& pieces) override { return ring_->unlock(pieces); }

 private:
  std::shared_ptr<platform::pulse::CaptureBuffer> ring_;
};

// A capture source over a ring the test appends to.
class FedCaptureSource : public CaptureSource {
 public:
  // The ring is made once here and passed to the private constructor, so the source and the test
  // end up holding the same one.
  FedCaptureSource() : FedCaptureSource(std::make_shared<platform::pulse::CaptureBuffer>(kRingBytes)) {}

  // Each frame goes in low byte first: 0x0102 becomes the bytes 02 01, and -2 becomes FE FF. The
  // bytes go straight to the ring and not through the source, so a test can keep appending after
  // close().
  void appendFrames(const std::vector<int16_t>& frames) {
    std::vector<uint8_t> bytes;
    for (int16_t f : frames) {
      bytes.push_back(static_cast<uint8_t>(uint16_t(f) & 0xff));
      bytes.push_back(static_cast<uint8_t>(uint16_t(f) >> 8));
    }
    ring_->append(bytes.data(), bytes.size());
  }

 private:
  // The base class is initialised before ring_, so the wrapper takes its copy of the pointer
  // before the parameter is moved from.
  explicit FedCaptureSource(std::shared_ptr<platform::pulse::CaptureBuffer> ring)
      : CaptureSource(std::make_unique<SharedRing>(ring)), ring_(std::move(ring)) {}
  std::shared_ptr<platform::pulse::CaptureBuffer> ring_;
};

// Neighbouring frames differ, so a lost, repeated or misplaced frame shows up as a wrong value.
// The modulus keeps values within 16 bits: ramp(3000, 1) runs from 1 to 3000, and a longer ramp
// falls back to 0 after 29999.
std::vector<int16_t> ramp(int count, int start) {
  std::vector<int16_t> frames(count);
  for (int i = 0; i < count; ++i) frames[i] = static_cast<int16_t>((start + i) % 30000);
  return frames;
}

TEST(CaptureSource, ConvertsFramesByDividingBy32767) {
  struct Case {
    int16_t frame;
    double expected;
  };
  // Full scale is 32767, so -32768 lands just below -1, at about -1.00003, and is expected to come
  // through unclamped.
  for (Case c : {Case{0, 0.0}, Case{32767, 1.0}, Case{-32767, -1.0}, Case{-32768, -32768.0 / 32767.0},
                 Case{16384, 16384.0 / 32767.0}}) {
    FedCaptureSource source;
    source.appendFrames({c.frame});
    float out = 0;
    ASSERT_EQ(source.read(1, &out), 0);
    EXPECT_FLOAT_EQ(out, static_cast<float>(c.expected)) << c.frame;
  }
  EXPECT_LT(CaptureSource::toFloat(-32768), -1.0f);
}

TEST(CaptureSource, ReadAcrossTheWrapDeliversFramesInOrder) {
  FedCaptureSource source;
  const int nearEnd = CaptureSource::kRingFrames - 700;
  // The silence has to be appended and skipped before the ramp goes in; skipping later would drop
  // the ramp as well.
  source.appendFrames(std::vector<int16_t>(nearEnd, 0));
  ASSERT_EQ(source.skipToNow(), 0);  // read offset 700 frames before the end of the ring
  auto sound = ramp(3000, 1);        // 1024-frame chunks; the first wraps
  source.appendFrames(sound);
  // 3000 frames make two chunks of 1024 and a last one of 952, so a short final chunk is covered
  // too. The first chunk takes 700 frames up to the end of the ring and 324 from its start.
  std::vector<float> out(sound.size());
  ASSERT_EQ(source.read(static_cast<int>(out.size()), out.data()), 0);
  for (size_t i = 0; i < sound.size(); ++i) ASSERT_FLOAT_EQ(out[i], sound[i] / 32767.0f) << i;
}

TEST(CaptureSource, ReadWaitsForSoundStillToBeCaptured) {
  FedCaptureSource source;
  auto sound = ramp(5000, 7);
  std::thread capture([&] {
    // Arrives in pieces smaller than a chunk, as a sound server delivers it.
    for (size_t at = 0; at < sound.size(); at += 441) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // 5000 frames make eleven pieces of 441 and a last one of 149, which this bound cuts to
      // length.
      size_t end = std::min(sound.size(), at + 441);
      source.appendFrames(std::vector<int16_t>(sound.begin() + long(at), sound.begin() + long(end)));
    }
  });
  std::vector<float> out(sound.size());
  // EXPECT and not ASSERT: returning early here would destroy a thread that is still joinable,
  // which ends the whole program.
  EXPECT_EQ(source.read(static_cast<int>(out.size()), out.data()), 0);
  capture.join();
  for (size_t i = 0; i < sound.size(); ++i) ASSERT_FLOAT_EQ(out[i], sound[i] / 32767.0f) << i;
}

TEST(CaptureSource, ACaptureThatStopsMovingEndsTheReadWithATimeOut) {
  FedCaptureSource source;
  source.appendFrames(ramp(500, 1));
  std::vector<float> out(1024, 5.0f);
  // Only 500 of the 1024 frames are there and no more arrive, so the read has to give up. The
  // time-out leaves the source open.
  EXPECT_EQ(source.read(1024, out.data()), platform::pulse::timedOut());
  EXPECT_TRUE(source.isOpen);
  source.appendFrames(ramp(524, 501));  // once sound comes again, reading goes on where it stopped
  // The 500 frames from before the time-out were not used up: with the 524 new ones they make
  // exactly 1024, starting at value 1.
  ASSERT_EQ(source.read(1024, out.data()), 0);
  EXPECT_FLOAT_EQ(out[0], 1 / 32767.0f);
  EXPECT_FLOAT_EQ(out[1023], 1024 / 32767.0f);
}

TEST(CaptureSource, SkipToNowStartsWithTheNewestSound) {
  FedCaptureSource source;
  source.appendFrames(std::vector<int16_t>(5000, 111));
  ASSERT_EQ(source.skipToNow(), 0);
  source.appendFrames(std::vector<int16_t>(1024, 222));
  std::vector<float> out(1024);
  ASSERT_EQ(source.read(1024, out.data()), 0);
  EXPECT_FLOAT_EQ(out.front(), 222 / 32767.0f);
  EXPECT_FLOAT_EQ(out.back(), 222 / 32767.0f);
}

// out[k] is frame (readCursor - count * stride + k * stride) mod 220500.
void expectPeek(FedCaptureSource& source, int count, int stride, uint32_t readCursor,
                const std::vector<int16_t>& ringFrames) {
  // 99 is far outside the sample range, so an element that peek leaves unwritten fails the
  // comparison.
  std::vector<float> out(count, 99.0f);
  ASSERT_EQ(source.peek(count, stride, out.data()), 0);
  const int64_t ring = CaptureSource::kRingFrames;
  for (int k = 0; k < count; ++k) {
    // The remainder of a negative number is negative in C++, hence the added ring length and
    // second modulus. With cursor 300, count 250 and stride 4, k = 0 gives -700, which becomes
    // frame 219800; the last element is frame 296.
    int64_t frame = ((int64_t(readCursor) - int64_t(count) * stride + int64_t(k) * stride) % ring + ring) % ring;
    ASSERT_FLOAT_EQ(out[k], ringFrames[size_t(frame)] / 32767.0f) << "k " << k;
  }
}

TEST(CaptureSource, PeekTakesEveryStrideFrameEndingAtTheNewest) {
  FedCaptureSource source;
  std::vector<int16_t> ring(CaptureSource::kRingFrames, 0);
  auto sound = ramp(4000, 1);
  std::copy(sound.begin(), sound.end(), ring.begin());
  source.appendFrames(sound);
  expectPeek(source, 250, 4, 4000, ring);
  expectPeek(source, 1000, 1, 4000, ring);
}

TEST(CaptureSource, PeekRightAfterTheWrapTakesFramesAcrossIt) {
  FedCaptureSource source;
  const int total = CaptureSource::kRingFrames + 300;  // the write position has wrapped to frame 300
  std::vector<int16_t> sound = ramp(total, 1);
  source.appendFrames(sound);
  std::vector<int16_t> ring(CaptureSource::kRingFrames);
  // Later frames overwrite earlier ones, so this leaves what the real ring should hold: the last
  // 300 frames at the start, older ones after them.
  for (int i = 0; i < total; ++i) ring[size_t(i % CaptureSource::kRingFrames)] = sound[size_t(i)];
  expectPeek(source, 250, 4, 300, ring);  // 1000 frames: 700 before the wrap, 300 after
  float first = 0;
  ASSERT_EQ(source.read(1, &first), 0);  // peek left the read offset alone
  // The read offset is still 0, where the wrap has replaced the first value, 1, with 10501.
  EXPECT_FLOAT_EQ(first, ring[0] / 32767.0f);
}

TEST(CaptureSource, ClosedSourceRefusesReadsAndPeeksZeros) {
  CaptureSource source;
  EXPECT_FALSE(source.isOpen);
  EXPECT_EQ(source.sampleRate.load(), 0.0);
  float sample = 5.0f;
  EXPECT_EQ(source.read(1, &sample), -1);
  EXPECT_EQ(source.skipToNow(), -1);
  std::vector<float> out(64, 5.0f);
  // Unlike read and skipToNow, peek succeeds on a closed source and fills the output with zeros.
  EXPECT_EQ(source.peek(64, 4, out.data()), 0);
  for (float v : out) EXPECT_EQ(v, 0.0f);

  FedCaptureSource fed;
  fed.appendFrames(ramp(100, 1));
  fed.close();
  EXPECT_FALSE(fed.isOpen);
  // The 100 unread frames are no longer reachable once the source is closed.
  EXPECT_EQ(fed.read(1, &sample), -1);
}

TEST(CaptureSource, PeekOfMoreThanTheRingIsAnErrorWithZeros) {
  FedCaptureSource source;
  source.appendFrames(ramp(1000, 1));
  // 110251 frames at stride 2 span 220502, two more than the ring holds.
  std::vector<float> out(CaptureSource::kRingFrames / 2 + 1, 5.0f);
  EXPECT_LT(source.peek(static_cast<int>(out.size()), 2, out.data()), -1);
  EXPECT_LT(source.peek(4, 0, out.data()), -1);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// The identify task reads, the waveform task peeks and the user-interface thread closes, all at once:
// the source's mutex keeps them apart, and the reader learns of the close from its next read.
TEST(CaptureSource, ReadPeekAndCloseFromThreeThreads) {
  FedCaptureSource source;
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    while (!stop) {
      source.appendFrames(ramp(441, 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> readsDone{0};
  // A plain int is enough: the reader thread alone writes it, and the test looks at it only after
  // the join.
  int lastResult = 0;
  std::thread reader([&] {
    std::vector<float> hop(1024);
    while ((lastResult = source.read(1024, hop.data())) == 0) readsDone++;
  });
  std::thread waveform([&] {
    std::vector<float> view(250);
    while (!stop) {
      // This must hold after the close as well, since the loop runs on until stop is set.
      EXPECT_EQ(source.peek(250, 4, view.data()), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (readsDone < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  source.close();
  reader.join();
  // Set only after the reader has ended, so sound keeps arriving and the reader stops because of
  // the close, not a time-out.
  stop = true;
  capture.join();
  waveform.join();
  EXPECT_EQ(lastResult, -1);
  EXPECT_FALSE(source.isOpen);
}

TEST(CaptureBuffer, AppendLongerThanTheRingKeepsTheNewestBytes) {
  platform::pulse::CaptureBuffer ring(10);
  std::vector<uint8_t> bytes(25);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  ring.append(bytes.data(), bytes.size());
  uint32_t position = 0;
  ASSERT_EQ(ring.currentPosition(position), 0);
  // The position advances by all 25 bytes, modulo 10, although only bytes 15 to 24 survive. It is
  // the next place to be written, and so also where the oldest byte, 15, lies.
  EXPECT_EQ(position, 5u);
  platform::pulse::Pieces pieces;
  ASSERT_EQ(ring.lock(position, 10, pieces), 0);
  // Locking the full ring from offset 5 gives two pieces: bytes 15 to 19 up to the end, then 20 to
  // 24 from the start.
  std::vector<uint8_t> oldestFirst(pieces.first, pieces.first + pieces.firstBytes);
  oldestFirst.insert(oldestFirst.end(), pieces.second, pieces.second + pieces.secondBytes);
  EXPECT_EQ(oldestFirst, std::vector<uint8_t>(bytes.begin() + 15, bytes.end()));
  // Offsets run from 0 to 9, and a lock may not be longer than the ring.
  EXPECT_LT(ring.lock(10, 1, pieces), -1);
  EXPECT_LT(ring.lock(0, 11, pieces), -1);
}

}  // namespace
}  // namespace soniqa
