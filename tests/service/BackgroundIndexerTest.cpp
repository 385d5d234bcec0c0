// Indexing a folder while the service answers: the home page shows the progress and the end of the
// run; a second run cannot start over a running one; the index serves the new songs.
#include "service/BackgroundIndexer.h"

#include "SyntheticSongs.h"
#include "TempDir.h"
#include "identifier/protocol/HttpGet.h"
#include "service/Indexer.h"
#include "service/WebServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace soniqa::service {
namespace {

TEST(BackgroundIndexer, IndexesTheFolderWhileTheHomePageShowsTheProgress) {
  testenv::TempDir dir;
  const std::string music = dir.str() + "/Music & <More>";
  std::filesystem::create_directories(music + "/album");
  testsongs::writeWave(music + "/one.wav", testsongs::makeSong(1, 8), "One", "Band");
  testsongs::writeWave(music + "/album/two.wav", testsongs::makeSong(2, 8), "Two", "Band");
  dir.write("Music & <More>/broken.mp3", "not audio at all");

  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  // Opened before the run, as the service's identification workers hold theirs.
  IndexStore::Reader reader(store);
  WebServer web(store, "127.0.0.1");
  BackgroundIndexer indexer(store);
  web.setHomeNotes([&indexer] { return progressHtml(indexer.progress()); });
  ASSERT_EQ(web.start("127.0.0.1", 0), 0);
  auto home = [&] {
    int status = 0;
    std::string body;
    EXPECT_EQ(HttpGet("127.0.0.1", web.port(), "/soniqa/", status, body, 1 << 16), 0);
    EXPECT_EQ(status, 200);
    return body;
  };
  EXPECT_EQ(home().find("id=\"indexing\""), std::string::npos) << "nothing to tell before a run";

  ASSERT_TRUE(indexer.start(music));
  EXPECT_FALSE(indexer.start(music)) << "one run at a time";
  // While it runs the page answers (the run's own lines, or already its end).
  const std::string during = home();
  EXPECT_NE(during.find("Music &amp; &lt;More&gt;"), std::string::npos) << during;
  indexer.wait();

  const IndexProgress p = indexer.progress();
  EXPECT_EQ(p.state, IndexProgress::State::Done);
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.done, 3u);
  EXPECT_EQ(p.added, 2);
  EXPECT_EQ(p.failed, 1);
  const std::string after = home();
  EXPECT_NE(after.find("This service knows 2 songs."), std::string::npos) << after;
  EXPECT_NE(after.find("/Music &amp; &lt;More&gt;: 3 files (2 added, 0 already indexed, 1 not readable)."),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("<More>"), std::string::npos) << "the folder's name is text, not markup";
  // The run ended by compacting the index under the open reader, which reads the new songs from it.
  EXPECT_FALSE(store.tidy()) << "compacted already";
  std::vector<float> samples;
  std::string error;
  ASSERT_EQ(decodeAudioFile(music + "/one.wav", samples, error), 0) << error;
  const std::vector<Posting> postings = referencePostings(samples, defaultHopPhases());
  ASSERT_FALSE(postings.empty());
  reader.refresh();
  for (const Posting& p : postings) ASSERT_GT(reader.postingCount(p.key), 0u) << p.key;

  // A second run over the same folder adds nothing.
  ASSERT_TRUE(indexer.start(music));
  indexer.wait();
  EXPECT_EQ(indexer.progress().skipped, 2);
  EXPECT_EQ(store.songs().size(), 2u);
}

}  // namespace
}  // namespace soniqa::service
