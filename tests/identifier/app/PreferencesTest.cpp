// The input device choice against the test PulseAudio daemon: the stored device unplugged and plugged
// back in (a null sink loaded and unloaded with pactl), a choice in the settings dialog, no sound
// server at all, and the dialog's device list.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include "AppTestSupport.h"
#include "HeldHttpPeer.h"

namespace soniqa {
namespace {

using apptest::waitFor;

std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* p = popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

constexpr const char* kPlugged = "Monitor of Soniqa-Plug";
constexpr const char* kSecond = "Monitor of Lirano-Second-Output";

std::string plugIn() {
  return pactl("load-module module-null-sink sink_name=soniqa_plug rate=44100 "
               "sink_properties=device.description=Soniqa-Plug");
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testenv::hasX11() || !testenv::hasPulseAudio()) GTEST_SKIP() << "needs the test display and PulseAudio";
    apptest::app();
  }
  std::unique_ptr<Controller> start() {
    auto controller = apptest::startedController();
    if (controller) EXPECT_TRUE(waitFor([&] { return controller->preferences().isWatching(); }));
    return controller;
  }
  QComboBox* deviceList(Controller& c) {
    return qobject_cast<QComboBox*>(c.preferences().dialogItem(Preferences::kDeviceListId));
  }
  apptest::PrivateSettings settings;
};

TEST_F(PreferencesTest, UnpluggedDeviceFallsBackToTheDefaultAndReturnsWhenPluggedBackIn) {
  std::string module = plugIn();
  ASSERT_FALSE(module.empty());
  writeString(settings.key(), kInputDeviceValue, kPlugged);
  auto controller = start();
  ASSERT_TRUE(controller);
  Preferences& prefs = controller->preferences();
  EXPECT_EQ(prefs.inputDevice(), kPlugged);
  EXPECT_TRUE(controller->capture().isOpen);
  prefs.show();
  const DeviceList listed = prefs.listEntries();
  ASSERT_GE(prefs.listSelection(), 0);
  EXPECT_EQ(listed[size_t(prefs.listSelection())], kPlugged);

  pactl("unload-module " + module);
  ASSERT_TRUE(waitFor([&] { return prefs.inputDevice() == testenv::nullSinkMonitorDescription(); }));
  EXPECT_TRUE(controller->capture().isOpen);
  EXPECT_EQ(controller->statusText(0), "Soniqa ready");
  const DeviceList afterUnplug = prefs.listEntries();
  EXPECT_EQ(std::find(afterUnplug.begin(), afterUnplug.end(), kPlugged), afterUnplug.end());
  EXPECT_EQ(afterUnplug[size_t(prefs.listSelection())], testenv::nullSinkMonitorDescription());
  // The store keeps naming the unplugged device.
  EXPECT_EQ(readText(settings.key(), kInputDeviceValue), kPlugged);

  module = plugIn();
  ASSERT_TRUE(waitFor([&] { return prefs.inputDevice() == kPlugged; }));
  EXPECT_TRUE(controller->capture().isOpen);
  EXPECT_TRUE(waitFor([&] { return prefs.listEntries().size() == listed.size(); }));
  pactl("unload-module " + module);
}

TEST_F(PreferencesTest, ChoosingInTheDialogReopensAtOnceStoresItAndKeepsAnIdentificationGoing) {
  auto controller = start();
  ASSERT_TRUE(controller);
  Preferences& prefs = controller->preferences();
  apptest::HeldHttpPeer web("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  controller->identifySettings().web = WebHost{"127.0.0.1", web.port()};
  controller->identifySettings().http.receiveMs = 30000;
  controller->onCommand(commands::kFind, 0);
  ASSERT_TRUE(waitFor([&] { return web.requests() == 1; }));

  controller->onCommand(commands::kPreferences, 0);
  QComboBox* box = deviceList(*controller);
  ASSERT_NE(box, nullptr);
  const int second = box->findText(kSecond);
  ASSERT_GE(second, 0);
  box->setCurrentIndex(second);
  emit box->activated(second);  // what the user's pick in the list sends
  EXPECT_EQ(prefs.inputDevice(), kSecond);
  EXPECT_TRUE(controller->capture().isOpen);
  EXPECT_EQ(readText(settings.key(), kInputDeviceValue), kSecond);
  // Reopened while open: the identification goes on undisturbed.
  EXPECT_TRUE(controller->findButtonBusy());
  EXPECT_TRUE(controller->statusText(0).starts_with("Looking up server"));
  web.release();
  controller->waitForIdentifyTasks();

  // The close box only hides the dialog.
  EXPECT_TRUE(prefs.onCommand(platform::winsys::kCloseCommand, 0));
  EXPECT_TRUE(prefs.hasWindow());
  EXPECT_FALSE(prefs.nativeWindow()->isVisible());
}

TEST_F(PreferencesTest, NoSoundServerMeansNoInputUntilADeviceAppears) {
  const std::string server = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/soniqa-test/native", 1);
  auto controller = apptest::startedController();
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->preferences().inputDevice(), "");
  EXPECT_EQ(controller->statusText(0), "No sound input");
  EXPECT_EQ(controller->statusText(1), "Check preferences");
  EXPECT_FALSE(controller->findButtonEnabled());
  controller->preferences().show();
  EXPECT_EQ(controller->preferences().listEntries(), DeviceList{Preferences::kNoDeviceEntry});
  EXPECT_EQ(controller->preferences().listSelection(), 0);
  EXPECT_FALSE(controller->preferences().listEnabled());

  // The server comes back: the next choice opens the default device and the window is ready.
  setenv("PULSE_SERVER", server.c_str(), 1);
  controller->preferences().choose();
  EXPECT_EQ(controller->statusText(0), "Soniqa ready");
  EXPECT_TRUE(controller->findButtonEnabled());
  EXPECT_TRUE(controller->preferences().listEnabled());
  EXPECT_GT(controller->preferences().listEntries().size(), 1u);
}

// Soniqa started before the sound server, then the server restarting under it: the window comes back to
// "Soniqa ready" each time on its own, and the capture it then holds is a live one, not the stream of
// the server that went away.
TEST_F(PreferencesTest, StartedBeforeTheSoundServerOrWithOneThatRestartsItComesBackReady) {
  if (!testenv::OwnSoundServer::available()) GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";
  auto liveCapture = [](Controller& c) {
    std::vector<float> samples(4096);
    return c.capture().skipToNow() == 0 && c.capture().read(int(samples.size()), samples.data()) == 0;
  };
  testenv::OwnSoundServer server;  // outlives the controller
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.stop());
  auto controller = apptest::startedController();
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->statusText(0), "No sound input");
  EXPECT_FALSE(controller->findButtonEnabled());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(waitFor([&] { return controller->statusText(0) == "Soniqa ready"; }));
  EXPECT_TRUE(controller->findButtonEnabled());
  EXPECT_EQ(controller->preferences().inputDevice(), testenv::nullSinkMonitorDescription());
  EXPECT_TRUE(liveCapture(*controller));

  ASSERT_TRUE(server.stop());
  ASSERT_TRUE(waitFor([&] { return controller->statusText(0) == "No sound input"; }));
  EXPECT_FALSE(controller->capture().isOpen);
  EXPECT_FALSE(controller->findButtonEnabled());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(waitFor([&] { return controller->statusText(0) == "Soniqa ready"; }));
  EXPECT_EQ(controller->statusText(1), "Click to identify song");
  EXPECT_TRUE(controller->findButtonEnabled());
  EXPECT_TRUE(liveCapture(*controller));
  controller.reset();
}

TEST_F(PreferencesTest, DeviceListKeepsAnUnchangedListAndSelectsTheLastDuplicate) {
  auto controller = start();
  ASSERT_TRUE(controller);
  Preferences& prefs = controller->preferences();
  prefs.show();
  QComboBox* box = deviceList(*controller);
  ASSERT_NE(box, nullptr);
  const DeviceList current = prefs.listEntries();
  // The same list with the chosen device selected is left as it is (the same item objects).
  box->setItemData(0, 42);
  prefs.fillList(current);
  EXPECT_EQ(box->itemData(0).toInt(), 42);
  // A list with the chosen description twice selects the last one.
  const std::string chosen = prefs.inputDevice();
  prefs.fillList({chosen, "Other", chosen});
  EXPECT_EQ(prefs.listEntries(), (DeviceList{chosen, "Other", chosen}));
  EXPECT_EQ(prefs.listSelection(), 2);
  EXPECT_TRUE(prefs.listEnabled());
}

}  // namespace
}  // namespace soniqa
