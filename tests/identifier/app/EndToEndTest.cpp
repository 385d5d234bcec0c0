// Everything real: the identification service indexes three made-up songs and runs on loopback,
// Soniqa's window runs on the test display listening to the null sink's monitor, one song plays into
// the null sink, and a click on the identify button ends with that song's title and artist in the
// window. The window's picture is saved as soniqa-answer.png in the build folder.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdio>

#include "AppTestSupport.h"
#include "SyntheticSongs.h"
#include "platform/process/Processes.h"
#include "service/Indexer.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

namespace soniqa {
namespace {

void saveScreenshot(Controller& window, const std::string& path) {
  int32_t width = 0, height = 0;
  const std::vector<uint32_t> pixels = window.surfacePixels(width, height);
  ASSERT_GT(width, 0);
  QImage image(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4,
               QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(image.save(QString::fromStdString(path)));
}

TEST(EndToEnd, AClickOnTheIdentifyButtonNamesTheSongPlayingIntoTheNullSink) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  apptest::PrivateSettings settings;
  const testenv::TempDir& dir = settings.dir();
  for (unsigned seed = 11; seed <= 13; ++seed)
    testsongs::writeWave((dir / ("song" + std::to_string(seed) + ".wav")).string(), testsongs::makeSong(seed, 30),
                       "Song " + std::to_string(seed), "Band " + std::to_string(seed));
  service::LmdbIndexStore store(dir.str() + "/index", service::LmdbIndexStore::Mode::ReadWrite);
  ASSERT_EQ(service::indexPaths(store,
                                {(dir / "song11.wav").string(), (dir / "song12.wav").string(),
                                 (dir / "song13.wav").string()},
                                service::defaultHopPhases(), {})
                .added,
            3);
  service::UdpServer udp(store, service::ServerSettings{});
  ASSERT_EQ(udp.start("127.0.0.1", 0), 0);
  service::WebServer web(store, "127.0.0.1");
  ASSERT_EQ(web.start("127.0.0.1", 0), 0);

  // The input is the monitor of the sink the song plays into.
  writeString(settings.key(), kInputDeviceValue, testenv::nullSinkMonitorDescription());
  auto window = apptest::startedController();
  ASSERT_TRUE(window);
  ASSERT_EQ(window->preferences().inputDevice(), testenv::nullSinkMonitorDescription());
  window->identifySettings().web = WebHost{"127.0.0.1", web.port()};
  window->identifySettings().serverPort = udp.port();
  std::vector<std::string> opened;
  window->setBrowser([&](const std::string& url) { opened.push_back(url); });

  const pid_t player = platform::process::spawnProgram(
      {"paplay", std::string("--device=") + testenv::nullSinkName(), (dir / "song12.wav").string()});
  ASSERT_GT(player, 0);
  // Let the song run a moment, as a listener would before clicking.
  apptest::waitFor([] { return false; }, 1500);

  // The click: press and release over the identify button, through the window's own routing.
  const auto clicked = std::chrono::steady_clock::now();
  window->onButtonDown(22, 33, 1, 0);
  window->onButtonUp(22, 33);
  EXPECT_TRUE(window->findButtonBusy());
  ASSERT_TRUE(apptest::waitFor([&] { return window->linkButtonShown() || !window->findButtonBusy(); }, 90000))
      << window->statusText(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  std::printf("click to answer: %.2f s\n", seconds);
  RecordProperty("click_to_answer_ms", int(seconds * 1000));
  apptest::waitFor([] { return false; }, 300);  // the queued presentation reaches the screen
  saveScreenshot(*window, std::string(SCREENSHOT_DIR) + "/soniqa-answer.png");

  EXPECT_EQ(window->statusText(0), "Song 12");
  EXPECT_EQ(window->statusText(1), "Band 12");
  EXPECT_TRUE(window->linkButtonShown());
  EXPECT_TRUE(window->findButtonBusy());  // the next click returns to idle
  const std::string link = "http://127.0.0.1:" + std::to_string(web.port()) + "/soniqa/links.pl?title=Song%2012&artist=Band%2012";
  EXPECT_EQ(window->resultLink(), link);
  window->onCommand(commands::kLink, 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(link));

  window->onButtonDown(22, 33, 1, 0);
  window->onButtonUp(22, 33);
  EXPECT_EQ(window->statusText(0), "Soniqa ready");
  EXPECT_FALSE(window->linkButtonShown());
  EXPECT_EQ(window->resultLink(), link);  // kept after STOP
  platform::process::terminateProcess(player);
}

}  // namespace
}  // namespace soniqa
