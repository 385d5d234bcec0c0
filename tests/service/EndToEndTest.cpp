// From audio files to an answer: made-up songs written as tagged WAVE files are indexed by the
// service's indexer (decoding and tags included), the service runs on loopback, and the
// soniqa-identify command identifies a noisy excerpt of one song and finds nothing for a song that is
// not indexed.
#include "service/Indexer.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

#include "SyntheticSongs.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace soniqa::service {
namespace {

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult runCommand(const std::vector<std::string>& args, const std::string& outputFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  CommandResult result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

TEST(EndToEnd, IndexedSongIsIdentifiedAndAnUnknownOneIsNot) {
  testenv::TempDir dir;
  for (unsigned seed = 11; seed <= 13; ++seed)
    testsongs::writeWave((dir / ("song" + std::to_string(seed) + ".wav")).string(), testsongs::makeSong(seed, 40),
                         "Song " + std::to_string(seed), "Band " + std::to_string(seed));
  // The excerpts: 15 seconds of song 12 from 20 s on with noise at 10 dB, and a song never indexed.
  auto song12 = testsongs::makeSong(12, 35);
  std::vector<float> noisy(song12.begin() + 20 * 44100, song12.end());
  testsongs::addWhiteNoise(noisy, 10, 5);
  std::filesystem::create_directories(dir / "queries");
  testsongs::writeWave((dir / "queries" / "noisy.wav").string(), noisy);
  testsongs::writeWave((dir / "queries" / "unknown.wav").string(), testsongs::makeSong(77, 15));

  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  IndexReport report = indexPaths(store, {(dir / "song11.wav").string(), dir.str()}, defaultHopPhases(), {});
  EXPECT_EQ(report.added, 5);  // the three songs and, from the folder, the two query files
  ASSERT_EQ(report.failed, 0);
  // Indexing the same files again adds nothing.
  EXPECT_EQ(indexPaths(store, {dir.str()}, defaultHopPhases(), {}).skipped, 5);
  // Tags give title and artist; a file without tags is named after itself.
  std::map<std::string, std::string> artistOf;
  for (const auto& song : store.songs()) artistOf[song.title] = song.artist;
  EXPECT_EQ(artistOf["Song 11"], "Band 11");
  EXPECT_EQ(artistOf["Song 13"], "Band 13");
  EXPECT_EQ(artistOf.count("noisy"), 1u);

  // A fresh index of the three songs only, served on loopback.
  LmdbIndexStore served(dir.str() + "/served", LmdbIndexStore::Mode::ReadWrite);
  ASSERT_EQ(indexPaths(served, {(dir / "song11.wav").string(), (dir / "song12.wav").string(),
                                (dir / "song13.wav").string()}, defaultHopPhases(), {}).added, 3);
  UdpServer udp(served, ServerSettings{});
  ASSERT_EQ(udp.start("127.0.0.1", 0), 0);
  WebServer web(served, "127.0.0.1");
  ASSERT_EQ(web.start("127.0.0.1", 0), 0);

  auto identify = [&](const std::string& file) {
    return runCommand({SONIQA_IDENTIFY_PATH, file, "--fast", "--web-host", "127.0.0.1:" + std::to_string(web.port()),
                       "--server-port", std::to_string(udp.port())},
                      dir.str() + "/output.txt");
  };
  CommandResult found = identify((dir / "queries" / "noisy.wav").string());
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.output, "Song 12\nBand 12\n");
  CommandResult unknown = identify((dir / "queries" / "unknown.wav").string());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output, "Song not found\nClick to try again\n");
  CommandResult missing = identify((dir / "queries" / "missing.wav").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "");
}

}  // namespace
}  // namespace soniqa::service
