// The real companion program docked under the real player form on an X display: after its start, after
// the player is moved and resized by the window system, after roll-up and roll-down; the player's close
// ends the companion it started and no other.
#include <signal.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include <filesystem>

#include "TestEnvironment.h"
#include "platform/desktop/X11Desktop.h"
#include "platform/process/Processes.h"
#include "tests/player/PlayerFixture.h"

namespace platform::desktop {
std::ostream& operator<<(std::ostream& out, const WindowRect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}
}  // namespace platform::desktop

namespace {

using lirano::companion::dockedRect;
using platform::desktop::WindowId;
using platform::desktop::WindowRect;

template <typename Condition>
bool waitFor(Condition condition, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (condition()) return true;
    QTest::qWait(20);
  }
  return condition();
}

WindowId companionWindowOf(pid_t pid) {
  for (const auto& info : platform::desktop::topLevelWindows())
    if (info.className == lirano::companion::kCompanionWindowClass && static_cast<pid_t>(info.pid) == pid) return info.id;
  return 0;
}

class CompanionDocking : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    if (!testenv::hasX11()) GTEST_SKIP() << "no X11 test display: run through scripts/test-env.sh (make test)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    PlayerTest::SetUp();
    // The real companion program, reached from the player's folder as it is in the application folder.
    std::filesystem::create_directory_symlink(std::string(LIRANO_APP_DIR) + "/Soniqa", appDir.str() + "/Soniqa");
  }

  // The docked rectangle for the player as it is now, and where the companion really is.
  WindowRect expected() const {
    const QRect r = dockedRect(form->frameGeometry());
    return {r.x(), r.y(), r.width(), r.height()};
  }
  WindowRect actual(WindowId window) const {
    WindowRect rect;
    platform::desktop::windowRect(window, rect);
    return rect;
  }
  bool docked(WindowId window) const { return actual(window) == expected(); }
};

TEST_F(CompanionDocking, FollowsThePlayerAndEndsWithItAlone) {
  TFormMyLirano& f = start();
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  platform::desktop::moveWindow(static_cast<WindowId>(f.winId()), 100, 60, f.width(), f.height());
  ASSERT_TRUE(waitFor([&] { return f.frameGeometry().topLeft() == QPoint(100, 60); }));

  // The tray menu opens (the item is live while no companion window exists) and the user picks it.
  emit f.PUM1->aboutToShow();
  ASSERT_TRUE(f.SearchWithSoniqa->isEnabled());
  f.SearchWithSoniqa->trigger();
  ASSERT_TRUE(waitFor([&] { return f.companion().startedProcess() != 0; }));
  const pid_t soniqa = f.companion().startedProcess();
  WindowId window = 0;
  ASSERT_TRUE(waitFor([&] { return (window = companionWindowOf(soniqa)) != 0; })) << "the companion shows its window";
  EXPECT_TRUE(waitFor([&] { return docked(window); })) << actual(window) << " wanted " << expected();
  EXPECT_EQ(actual(window).width, f.frameGeometry().width());
  EXPECT_EQ(actual(window).height, 100);
  emit f.PUM1->aboutToShow();
  EXPECT_FALSE(f.SearchWithSoniqa->isEnabled()) << "no second companion while one runs";

  // The window system moves the player: the companion follows once the move has come to rest.
  platform::desktop::moveWindow(static_cast<WindowId>(f.winId()), 300, 120, f.width(), f.height());
  EXPECT_TRUE(waitFor([&] { return f.frameGeometry().topLeft() == QPoint(300, 120) && docked(window); }))
      << actual(window) << " wanted " << expected();
  EXPECT_EQ(actual(window).y, 120 + f.frameGeometry().height());

  // A taller player (as a mode change or the user's resize makes it).
  const int taller = f.height() + 57;
  platform::desktop::moveWindow(static_cast<WindowId>(f.winId()), 300, 120, f.width(), taller);
  EXPECT_TRUE(waitFor([&] { return f.height() == taller && docked(window); })) << actual(window) << " wanted " << expected();

  // Roll-up to the caption and back down, by the double click that rolls it.
  const int unrolled = f.frameGeometry().height();
  QTest::mouseDClick(f.p_info, Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
  EXPECT_TRUE(waitFor([&] { return f.frameGeometry().height() < unrolled && docked(window); }))
      << actual(window) << " wanted " << expected();
  QTest::mouseDClick(f.p_info, Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
  EXPECT_TRUE(waitFor([&] { return f.frameGeometry().height() == unrolled && docked(window); }))
      << actual(window) << " wanted " << expected();

  // A companion the user started by hand is no business of the player's.
  const pid_t other = platform::process::spawnProgram({std::string(LIRANO_APP_DIR) + "/Soniqa/Soniqa"});
  ASSERT_NE(other, 0);
  EXPECT_TRUE(waitFor([&] { return companionWindowOf(other) != 0; }));

  closeForm();
  EXPECT_TRUE(waitFor([&] { return !platform::process::processAlive(soniqa); })) << "the player's companion ends";
  QTest::qWait(300);
  EXPECT_TRUE(platform::process::processAlive(other)) << "the other companion lives on";
  kill(other, SIGTERM);
  EXPECT_TRUE(waitFor([&] { return !platform::process::processAlive(other); }));
}

}  // namespace
