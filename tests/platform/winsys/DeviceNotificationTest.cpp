// Device-list changes from the PulseAudio test daemon arrive on the UI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <string>

#include "CoreApp.h"
#include "TestEnvironment.h"
#include "platform/winsys/DeviceNotification.h"

namespace platform::winsys {
namespace {

using testenv::coreApp;

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  return condition();
}

class CountingWatcher : public DeviceNotification {
 public:
  void onDevicesChanged(uint32_t argument) override {
    EXPECT_EQ(argument, 0u);
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    ++changes;
  }
  int changes = 0;
};

std::string pactl(const std::string& args) {
  std::string out;
  FILE* p = popen(("pactl " + args).c_str(), "r");
  char buffer[256];
  while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
  if (p) pclose(p);
  return out;
}

TEST(DeviceNotification, SourcesAppearingAndGoingAreReported) {
  REQUIRE_PULSEAUDIO();
  coreApp();
  CountingWatcher watcher;
  ASSERT_TRUE(waitFor([&] { return watcher.isWatching(); }));
  // a new null sink brings a new monitor source
  const std::string module = pactl("load-module module-null-sink sink_name=winsys_watch");
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(waitFor([&] { return watcher.changes >= 1; }));
  const int afterAdd = watcher.changes;
  pactl("unload-module " + module);
  ASSERT_TRUE(waitFor([&] { return watcher.changes > afterAdd; }));
  // volume changes are no device-list change
  const int afterRemove = watcher.changes;
  pactl("set-source-volume lirano_null.monitor 50%");
  // an added and removed source after it marks the end of what the volume change could have caused
  const std::string marker = pactl("load-module module-null-sink sink_name=winsys_marker");
  pactl("unload-module " + marker);
  ASSERT_TRUE(waitFor([&] { return watcher.changes >= afterRemove + 2; }));
  EXPECT_EQ(watcher.changes, afterRemove + 2);
}

// A watcher started while the sound server is away, and a server that restarts under a running one: both
// come back to watching on their own, and each going and coming is reported as a change of the list.
TEST(DeviceNotification, ASoundServerThatIsAwayOrRestartsIsFollowed) {
  if (!testenv::OwnSoundServer::available()) GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";
  coreApp();
  testenv::OwnSoundServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.stop());
  CountingWatcher watcher;
  QCoreApplication::processEvents();
  EXPECT_FALSE(watcher.isWatching());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(waitFor([&] { return watcher.isWatching() && watcher.changes == 1; }));

  ASSERT_TRUE(server.stop());
  ASSERT_TRUE(waitFor([&] { return !watcher.isWatching() && watcher.changes == 2; }));
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(waitFor([&] { return watcher.isWatching() && watcher.changes == 3; }));
  // Watching the new server: its sources are reported as before.
  const std::string module = pactl("load-module module-null-sink sink_name=winsys_after_restart");
  ASSERT_FALSE(module.empty());
  EXPECT_TRUE(waitFor([&] { return watcher.changes == 4; }));
  pactl("unload-module " + module);
}

}  // namespace
}  // namespace platform::winsys
