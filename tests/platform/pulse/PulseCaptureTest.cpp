#include "platform/pulse/PulseCapture.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace pulse {
namespace {

TEST(PulseSources, ListsTheNullSinkMonitorAndItIsTheDefault) {
  REQUIRE_PULSEAUDIO();
  std::vector<Source> sources;
  ASSERT_EQ(listSources(sources), 0);
  auto monitor = std::find_if(sources.begin(), sources.end(),
                              [](const Source& s) { return s.name == testenv::nullSinkMonitorName(); });
  ASSERT_NE(monitor, sources.end());
  EXPECT_EQ(monitor->description, testenv::nullSinkMonitorDescription());
  std::string name;
  ASSERT_EQ(defaultSourceName(name), 0);
  EXPECT_EQ(name, testenv::nullSinkMonitorName());
}

TEST(PulseCaptureStream, CapturesContinuouslyIntoTheRing) {
  REQUIRE_PULSEAUDIO();
  std::unique_ptr<CaptureStream> stream;
  ASSERT_EQ(CaptureStream::open(testenv::nullSinkMonitorName(), 44100, 1, 4410, stream), 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->size(), 4410u);
  // The null sink's monitor delivers silence at the sink's pace; the write position moves and wraps.
  uint32_t first = 0;
  ASSERT_EQ(stream->currentPosition(first), 0);
  uint32_t moved = first;
  for (int i = 0; i < 500 && moved == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(stream->currentPosition(moved), 0);
  }
  EXPECT_NE(moved, first);
  EXPECT_LT(moved, 4410u);
  EXPECT_EQ(moved % 2, 0u);  // whole 16-bit frames
}

TEST(PulseCaptureStream, UnknownSourceAndBadFormatAreErrors) {
  REQUIRE_PULSEAUDIO();
  std::unique_ptr<CaptureStream> stream;
  int r = CaptureStream::open("no_such_source", 44100, 1, 4410, stream);
  EXPECT_LE(r, kErrorBase);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(errorText(r), "No such entity");
  EXPECT_EQ(CaptureStream::open(testenv::nullSinkMonitorName(), 0, 1, 4410, stream), invalidArgument());
  EXPECT_EQ(CaptureStream::open(testenv::nullSinkMonitorName(), 44100, 1, 0, stream), invalidArgument());
  EXPECT_EQ(stream, nullptr);
}

}  // namespace
}  // namespace pulse
