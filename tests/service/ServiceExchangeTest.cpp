// Soniqa's identification against the real service on loopback: the web part tells where the UDP
// server is, the server matches the anchors of the query against an index of made-up songs.
#include "identifier/protocol/Identification.h"
#include "service/Indexer.h"
#include "service/SampleSource.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

#include "SyntheticSongs.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace soniqa::service {
namespace {

constexpr int kRate = 44100;

class ServiceExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testenv::TempDir;
    IndexStore store(dir_->str() + "/index", IndexStore::Mode::ReadWrite);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SongRecord song;
      song.path = "/made-up/" + std::to_string(seed);
      song.title = "Title " + std::to_string(seed);
      song.artist = "Artist " + std::to_string(seed);
      auto samples = testsongs::makeSong(seed, 40);
      song.frameCount = static_cast<uint32_t>(samples.size() / 1024);
      store.addSong(song, referencePostings(samples, defaultHopPhases()));
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  void start() {
    web_.reset();  // the servers read the store: they go first
    udp_.reset();
    store_ = std::make_unique<IndexStore>(dir_->str() + "/index", IndexStore::Mode::ReadOnly);
    udp_ = std::make_unique<UdpServer>(*store_, settings_);
    ASSERT_EQ(udp_->start("127.0.0.1", 0), 0);
    web_ = std::make_unique<WebServer>(*store_, "127.0.0.1");
    ASSERT_EQ(web_->start("127.0.0.1", 0), 0);
  }

  // Identifies samples read as fast as they are produced; the query's clock counts the audio.
  IdentifyOutcome identify(const std::vector<float>& samples) {
    SampleSource source(samples.data(), samples.size());
    IdentifySettings settings;
    settings.web = WebHost{"127.0.0.1", web_->port()};
    settings.serverPort = udp_->port();
    settings.limits.receiveTimeoutMs = 200;
    settings.clock = [&source] { return static_cast<int64_t>(source.position() / kRate); };
    IdentifyOutcome outcome = identifySong(source, settings, nullptr);
    audioUsed_ = source.position() / double(kRate);
    return outcome;
  }

  static std::vector<float> excerpt(unsigned seed, double from, double seconds, double snr) {
    auto song = testsongs::makeSong(seed, from + seconds);
    std::vector<float> out(song.begin() + static_cast<long>(from * kRate), song.end());
    if (snr < 100) testsongs::addWhiteNoise(out, snr, seed * 7);
    return out;
  }

  static testenv::TempDir* dir_;
  ServerSettings settings_;
  std::unique_ptr<IndexStore> store_;
  std::unique_ptr<UdpServer> udp_;
  std::unique_ptr<WebServer> web_;
  double audioUsed_ = 0;
};

testenv::TempDir* ServiceExchangeTest::dir_ = nullptr;

TEST_F(ServiceExchangeTest, NoisyExcerptOfAnIndexedSongIsNamed) {
  start();
  IdentifyOutcome outcome = identify(excerpt(2, 12.3, 15, 10));
  ASSERT_EQ(outcome.result, kResultAnswered);
  StatusTexts texts = statusTextsFor(outcome);
  EXPECT_EQ(texts.line1, "Title 2");
  EXPECT_EQ(texts.line2, "Artist 2");
  udp_->stop();
  EXPECT_EQ(udp_->counters().sessionsOpened, 1u);
  EXPECT_EQ(udp_->counters().answers, 1u);
}

TEST_F(ServiceExchangeTest, SongNotInTheIndexIsNeverNamed) {
  start();
  // Read to its end, the excerpt closes the source: "Song not found".
  IdentifyOutcome outcome = identify(excerpt(99, 5, 20, 100));
  EXPECT_EQ(outcome.step, IdentifyStep::kQuery);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Song not found");
  // Longer than the query's minute: the time limit ends it.
  outcome = identify(excerpt(98, 0, 70, 100));
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_GE(audioUsed_, 61.0);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Song not found");
}

TEST_F(ServiceExchangeTest, SilenceIsReportedAsNoSignal) {
  start();
  IdentifyOutcome outcome = identify(std::vector<float>(10 * kRate, 0.0f));
  EXPECT_EQ(outcome.result, kResultNoSignal);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Signal too weak");
  EXPECT_EQ(statusTextsFor(outcome).line2, "Check your microphone");
}

TEST_F(ServiceExchangeTest, RefusalsAndRejectionsShowTheirTexts) {
  struct Case {
    int minimumVersion;
    size_t maxSessions;
    int result;
    const char* line1;
    const char* line2;
  };
  for (const Case& c : {Case{2, 100, kResultVersionRejected, "Program too old", "Download new version"},
                        Case{1, 0, kResultRefused, "Server unreachable", "Click to try again"}}) {
    settings_.minimumVersion = c.minimumVersion;
    settings_.maxSessions = c.maxSessions;
    start();
    IdentifyOutcome outcome = identify(excerpt(1, 0, 8, 100));
    EXPECT_EQ(outcome.step, IdentifyStep::kSession);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(statusTextsFor(outcome).line1, c.line1);
    EXPECT_EQ(statusTextsFor(outcome).line2, c.line2);
  }
}

TEST_F(ServiceExchangeTest, NoWebHostMeansServerNotFound) {
  start();
  web_->stop();
  IdentifyOutcome outcome = identify(excerpt(1, 0, 8, 100));
  EXPECT_EQ(outcome.step, IdentifyStep::kLookup);
  EXPECT_EQ(statusTextsFor(outcome).line1, "Server not found");
  EXPECT_EQ(statusTextsFor(outcome).line2, "Click to try again");
}

}  // namespace
}  // namespace soniqa::service
