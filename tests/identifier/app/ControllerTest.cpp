// The controller's states and status texts on the test display, with the identification's peers on
// loopback: failures of each step, STOP while the look-up is still waiting, the progress dots driven
// by a clock the test steps by hand, and the commands that open pages or the settings dialog.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "HeldHttpPeer.h"
#include "tests/identifier/protocol/HangingResolver.h"

namespace soniqa {
namespace {

using apptest::HeldHttpPeer;
using apptest::waitFor;

// The progress animation's clock: each sleep waits until the test allows one more step.
class SteppedClock : public TaskClock {
 public:
  void sleep(int, CancelToken& token) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    while (steps_ == 0 && !token.isCancelled()) changed_.wait_for(lock, std::chrono::milliseconds(10));
    if (steps_ > 0) --steps_;
    --sleeping_;
  }
  void step() {
    std::lock_guard lock(mutex_);
    ++steps_;
    changed_.notify_all();
  }
  int sleeping() {
    std::lock_guard lock(mutex_);
    return sleeping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int steps_ = 0;
  int sleeping_ = 0;
};

// Web host and server port on loopback; a slow look-up may take as long as the test holds it.
void pointAt(Controller& controller, uint16_t webPort, uint16_t serverPort) {
  IdentifySettings& s = controller.identifySettings();
  s.web = WebHost{"127.0.0.1", webPort};
  s.serverPort = serverPort;
  s.http.receiveMs = 30000;
  s.http.totalMs = 60000;
  s.limits.attempts = 2;
  s.limits.receiveTimeoutMs = 300;
}

void expectIdle(Controller& c, const char* line1, const char* line2) {
  EXPECT_EQ(c.statusText(0), line1);
  EXPECT_EQ(c.statusText(1), line2);
  EXPECT_EQ(c.statusText(2), "");
  EXPECT_FALSE(c.findButtonBusy());
  EXPECT_TRUE(c.findButtonEnabled());
  EXPECT_FALSE(c.linkButtonShown());
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testenv::hasX11() || !testenv::hasPulseAudio()) GTEST_SKIP() << "needs the test display and PulseAudio";
    controller = apptest::startedController();
    ASSERT_TRUE(controller);
  }
  apptest::PrivateSettings settings;
  std::unique_ptr<Controller> controller;
};

TEST_F(ControllerTest, StartsReadyOnTheDefaultDeviceWithoutStoringIt) {
  expectIdle(*controller, "Soniqa ready", "Click to identify song");
  EXPECT_EQ(controller->preferences().inputDevice(), testenv::nullSinkMonitorDescription());
  EXPECT_TRUE(controller->capture().isOpen);
  EXPECT_THROW(readText(settings.key(), kInputDeviceValue), SettingsError);
  // The waveform task runs from the start.
  EXPECT_TRUE(waitFor([&] { return controller->waveformRounds() >= 3; }));
}

TEST_F(ControllerTest, EachFailingStepEndsInItsStatusTexts) {
  struct Case {
    const char* name;
    std::string reply;  // empty: nobody listens on the web port
    const char* line1;
  };
  const Case cases[] = {
      {"web host not listening", "", "Server not found"},
      {"web host answers 404", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "Server not found"},
      {"address that does not resolve", HeldHttpPeer::okReply("no-such-host.invalid"), "Server not found"},
      {"server port closed", HeldHttpPeer::okReply("127.0.0.1"), "Server unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HeldHttpPeer> web;
    if (!c.reply.empty()) {
      web = std::make_unique<HeldHttpPeer>(c.reply);
      web->release();
    }
    pointAt(*controller, web ? web->port() : apptest::closedTcpPort(), apptest::closedTcpPort());
    ASSERT_TRUE(controller->onCommand(commands::kFind, 0));
    controller->waitForIdentifyTasks();
    controller->waitForProgressTasks();
    expectIdle(*controller, c.line1, "Click to try again");
  }
}

TEST_F(ControllerTest, StopDuringTheLookUpLeavesTheDisplayAloneWhenTheLookUpEnds) {
  HeldHttpPeer web("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  pointAt(*controller, web.port(), apptest::closedTcpPort());
  controller->onCommand(commands::kFind, 0);
  ASSERT_TRUE(waitFor([&] { return web.requests() == 1; }));
  EXPECT_TRUE(controller->statusText(0).starts_with("Looking up server"));
  EXPECT_TRUE(controller->onCommand(commands::kStop, 0));
  expectIdle(*controller, "Soniqa ready", "Click to identify song");

  // A new identification starts beside the cancelled one, which still waits for its reply.
  controller->onCommand(commands::kFind, 0);
  ASSERT_TRUE(waitFor([&] { return web.requests() == 2; }));
  EXPECT_TRUE(controller->findButtonBusy());
  web.release();
  controller->waitForIdentifyTasks();
  controller->waitForProgressTasks();
  // Only the new one reports; the old one's failure changed nothing before or after.
  expectIdle(*controller, "Server not found", "Click to try again");

  // STOP with nothing running returns to idle as well.
  controller->onCommand(commands::kStop, 0);
  expectIdle(*controller, "Soniqa ready", "Click to identify song");
}

TEST_F(ControllerTest, DotsCycleOncePerStepAndRestartWhenTheTextChanges) {
  SteppedClock clock;
  controller->setTaskClock(&clock);
  HeldHttpPeer web(HeldHttpPeer::okReply("127.0.0.1"));
  apptest::SilentUdpPeer server;  // the session handshake waits for an answer that never comes
  pointAt(*controller, web.port(), server.port());
  controller->identifySettings().limits.attempts = 100;
  controller->onCommand(commands::kFind, 0);

  auto showsAfterStep = [&](const std::string& text) {
    return waitFor([&] { return clock.sleeping() == 1 && controller->statusText(0) == text; });
  };
  ASSERT_TRUE(showsAfterStep("Looking up server"));
  const char* cycle[] = {"Looking up server.", "Looking up server..", "Looking up server...", "Looking up server",
                         "Looking up server."};
  for (const char* text : cycle) {
    clock.step();
    ASSERT_TRUE(showsAfterStep(text)) << text << " / " << controller->statusText(0);
  }
  web.release();
  // The identify task shows the new text at once; the next step starts again with no dots.
  ASSERT_TRUE(waitFor([&] { return controller->statusText(0) == "Contacting server"; }));
  clock.step();
  ASSERT_TRUE(showsAfterStep("Contacting server"));
  clock.step();
  ASSERT_TRUE(showsAfterStep("Contacting server."));
  EXPECT_EQ(controller->statusText(1), "Please wait");

  controller->onCommand(commands::kStop, 0);
  controller->waitForProgressTasks();
  controller->waitForIdentifyTasks();
  expectIdle(*controller, "Soniqa ready", "Click to identify song");
}

TEST_F(ControllerTest, PageCommandsOpenTheirAddressesAndUnknownCodesAreNotHandled) {
  std::vector<std::string> opened;
  controller->setBrowser([&](const std::string& url) { opened.push_back(url); });
  controller->identifySettings().web = WebHost{"soniqa.example", 8080};
  EXPECT_TRUE(controller->onCommand(commands::kLink, 0));  // no answer yet: nothing to open
  EXPECT_TRUE(controller->onCommand(commands::kWebsite, 0));
  EXPECT_EQ(opened, std::vector<std::string>{"http://soniqa.example:8080/soniqa/"});
  EXPECT_FALSE(controller->onCommand(platform::winsys::commandCode("XXXX"), 0));
  EXPECT_FALSE(controller->quitRequested());

  EXPECT_TRUE(controller->onCommand(commands::kPreferences, 0));
  EXPECT_TRUE(controller->preferences().dialogCreated());
  EXPECT_TRUE(controller->onCommand(commands::kQuit, 0));
  EXPECT_TRUE(controller->quitRequested());
}

TEST_F(ControllerTest, ShutdownSavesThePlacementAndWaitsForARunningIdentification) {
  HeldHttpPeer web("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  pointAt(*controller, web.port(), apptest::closedTcpPort());
  controller->setWindowRect({90, 110, 290, 176});
  ASSERT_TRUE(waitFor([&] { return controller->windowRect().left == 90 && controller->windowRect().top == 110; }));
  controller->onCommand(commands::kFind, 0);
  ASSERT_TRUE(waitFor([&] { return web.requests() == 1; }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    web.release();
  });
  controller->shutdown();  // returns once the look-up's blocking call ended
  releaser.join();
  EXPECT_FALSE(controller->hasWindow());
  const WindowPlacement saved = readWindowPlacement(settings.key());
  EXPECT_EQ(saved.origin, (Point{90, 110}));
  EXPECT_EQ(saved.width, 200);
}

// The web host's name does not resolve and its look-up hangs: the identification still ends at the
// request's deadline, and closing Soniqa does not wait for the look-up at all.
TEST_F(ControllerTest, AHangingNameLookUpEndsAtTheDeadlineAndDoesNotHoldTheClose) {
  IdentifySettings& s = controller->identifySettings();
  s.web = WebHost{"web.hang.test", 80};
  s.http.totalMs = 500;
  const int before = hangingresolver::started();
  ASSERT_TRUE(controller->onCommand(commands::kFind, 0));
  controller->waitForIdentifyTasks();
  controller->waitForProgressTasks();
  EXPECT_EQ(hangingresolver::started(), before + 1);
  expectIdle(*controller, "Server not found", "Click to try again");

  // Now a deadline longer than the test may run: only the close can end the identification.
  s.http.totalMs = 600000;
  controller->onCommand(commands::kFind, 0);
  ASSERT_TRUE(hangingresolver::waitForStarted(before + 2));
  controller->shutdown();
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_EQ(hangingresolver::blocked(), 2) << "both look-ups were left behind, still hanging";
  hangingresolver::releaseAll();
}

}  // namespace
}  // namespace soniqa
