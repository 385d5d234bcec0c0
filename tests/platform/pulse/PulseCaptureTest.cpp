/*
 * Checks source listing, capture into a ring and source change reports against a running sound
 * server whose default source is the null sink's monitor. Calls return 0 on success and a code at
 * or below kErrorBase for a server error, which errorText turns into words. The capture tests open
 * a stream by source name and poll its write position. The watcher tests load and unload a sink
 * module through pactl and wait for the callback, which shares a counter with the test under a
 * mutex.
 */
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/SourceWatcher.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <thread>

namespace platform::pulse {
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
  // With one 16-bit channel, 4410 bytes are 2205 frames, so the ring wraps every 50 ms.
  ASSERT_EQ(CaptureStream::open(testenv::nullSinkMonitorName(), 44100, 1, 4410, stream), 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->size(), 4410u);
  // The null sink's monitor delivers silence at the sink's pace; the write position moves and wraps.
  uint32_t first = 0;
  ASSERT_EQ(stream->currentPosition(first), 0);
  uint32_t moved = first;
  // Stops at the first position that differs, or after 500 tries of 10 ms.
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
  // The source name is valid here, so the zero rate, and then the zero size, must be what is
  // refused.
  EXPECT_EQ(CaptureStream::open(testenv::nullSinkMonitorName(), 0, 1, 4410, stream), invalidArgument());
  EXPECT_EQ(CaptureStream::open(testenv::nullSinkMonitorName(), 44100, 1, 0, stream), invalidArgument());
  EXPECT_EQ(stream, nullptr);
}

// The first line a command prints (a module index here).
std::string commandOutput(const std::string& command) {
  // Stays empty if the command can't be started or prints nothing, which the caller takes as
  // failure.
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[64];
    if (fgets(buffer, sizeof buffer, pipe)) line = buffer;
    pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

TEST(PulseSourceWatcher, ReportsASourceThatAppearsAndGoes) {
  REQUIRE_PULSEAUDIO();
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  // Declared after the mutex, condition and counter its callback uses, so it is destroyed before
  // them.
  SourceWatcher watcher;
  ASSERT_EQ(watcher.start([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++changes;
    changed.notify_all();
  }), 0);
  auto waitForChange = [&](int atLeast) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also catches a change counted before the wait began, and ignores spurious
    // wake-ups.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return changes >= atLeast; });
  };
  // A new null sink brings its monitor source with it.
  std::string module = commandOutput("pactl load-module module-null-sink sink_name=lirano_watch_test "
                                     "sink_properties=device.description=Watch-Test");
  ASSERT_FALSE(module.empty());
  EXPECT_TRUE(waitForChange(1));
  std::vector<Source> sources;
  ASSERT_EQ(listSources(sources), 0);
  EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.description == "Monitor of Watch-Test"; }));
  int before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Loading may have been reported more than once, so the unload is measured from the count at
    // this moment.
    before = changes;
  }
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  EXPECT_TRUE(waitForChange(before + 1));
  watcher.stop();
}

TEST(PulseSourceWatcher, NoServerIsAnError) {
  const char* saved = std::getenv("PULSE_SERVER");
  std::string previous = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/lirano-test/native", 1);
  SourceWatcher watcher;
  EXPECT_LE(watcher.start([] {}), kErrorBase);
  if (saved) setenv("PULSE_SERVER", previous.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace platform::pulse
