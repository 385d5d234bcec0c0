// The direct dump's file: blocks written by a download thread while the record button ends and starts
// dumps, a write that fails, and the end of the download.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "StreamServer.h"
#include "TempDir.h"
#include "player/radio/RadioDump.h"

namespace {

using lirano::radio::RadioDump;

// Drives RadioDump directly, with no network or player around it. One test lets a thread write
// while the main thread stops and starts dumps, then reads every file back to check for torn
// blocks. The other follows a dump through a failed write, a normal end of download and a start
// that cannot open its file.
constexpr size_t kBlock = 4096;

TEST(RadioDumpTest, BlocksOfTheDownloadThreadNeverTearWhileDumpsEndAndStart) {
  testenv::TempDir dir;
  RadioDump dump;
  std::string error;
  std::vector<std::string> paths;
  auto path = [&](size_t n) { return dir.str() + "/dump" + std::to_string(n) + ".mp3"; };
  ASSERT_TRUE(dump.start(path(0), error));
  paths.push_back(path(0));
  std::atomic<bool> done{false};
  std::thread download([&] {
    for (int i = 0; !done; ++i) {
      // Each pass fills its block with the next letter, so neighbouring blocks in one file always
      // differ and a boundary can be seen.
      const std::string block(kBlock, static_cast<char>('a' + i % 26));
      std::string why;
      uint64_t failed = 0;
      ASSERT_TRUE(dump.write(block.data(), block.size(), why, failed)) << why;
    }
  });
  for (size_t n = 1; n <= 20; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(dump.stop());
    EXPECT_FALSE(dump.active());
    ASSERT_TRUE(dump.start(path(n), error)) << error;
    EXPECT_EQ(dump.number(), n + 1);
    paths.push_back(path(n));
  }
  // Must be set before join, since the thread's loop ends on nothing else but a failed write.
  done = true;
  download.join();
  EXPECT_TRUE(dump.stop());
  for (const std::string& p : paths) {
    const std::string data = testnet::readFile(p);
    ASSERT_EQ(data.size() % kBlock, 0u) << p;
    // In a two-block file the first differing byte must be at 4096, and the last block must find
    // none.
    for (size_t at = 0; at < data.size(); at += kBlock)
      EXPECT_EQ(data.find_first_not_of(data[at], at), at + kBlock < data.size() ? at + kBlock : std::string::npos) << p;
  }
}

TEST(RadioDumpTest, AFailedWriteEndsTheDumpAndTheEndOfTheDownloadClosesIt) {
  RadioDump dump;
  std::string error;
  ASSERT_TRUE(dump.start("/dev/full", error));
  const std::string block(kBlock, 'x');
  uint64_t failed = 0;
  EXPECT_FALSE(dump.write(block.data(), block.size(), error, failed));
  EXPECT_EQ(error, "No space left on device");
  EXPECT_EQ(failed, 1u);
  EXPECT_FALSE(dump.active());
  EXPECT_TRUE(dump.write(block.data(), block.size(), error, failed)) << "nothing more is written, nothing more told";
  uint64_t ended = 0;
  // False because the failed write has already closed the dump.
  EXPECT_FALSE(dump.ended(ended));

  testenv::TempDir dir;
  ASSERT_TRUE(dump.start(dir.str() + "/a.mp3", error));
  EXPECT_TRUE(dump.ended(ended));
  // Numbers go on counting after a failure: the /dev/full dump was 1.
  EXPECT_EQ(ended, 2u);
  EXPECT_FALSE(dump.active());
  EXPECT_FALSE(dump.start(dir.str() + "/missing/a.mp3", error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
