// The sleep timer through its panel and label, clicked and typed into as a user does, with the playback
// tick's count as the clock; the end of the countdown, and the power-off it may ask of the login
// manager (a stand-in on a private bus), which waits while a rip runs.
#include <QContextMenuEvent>
#include <QLineEdit>

#include "FakeLogind.h"
#include "platform/session/PowerOff.h"
#include "tests/player/PlayerFixture.h"

namespace {

using lirano::sleep::SleepTimer;
using playertest::PlayerTest;

// The argument is the running tick count, not a step: a minute goes by only when a running timer
// sees a multiple of 300, so 299 and 301 are idle. Started at 3, it counts to 2 at 300 and to 1 at
// 600, and ends at 900. Having ended, it ignores 1200.
TEST(SleepCountdown, CountsAMinuteAtEveryMultipleOf300Ticks) {
  SleepTimer timer;
  EXPECT_EQ(timer.tick(300), SleepTimer::Tick::Idle) << "not running";
  EXPECT_EQ(timer.start("3"), 3);
  EXPECT_EQ(timer.tick(299), SleepTimer::Tick::Idle);
  EXPECT_EQ(timer.tick(300), SleepTimer::Tick::Counted);
  EXPECT_EQ(timer.minutesLeft(), 2);
  EXPECT_EQ(timer.tick(301), SleepTimer::Tick::Idle);
  EXPECT_EQ(timer.tick(600), SleepTimer::Tick::Counted);
  EXPECT_EQ(timer.tick(900), SleepTimer::Tick::Ended);
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(timer.tick(1200), SleepTimer::Tick::Idle);
  timer.start("5");
  timer.stop();
  EXPECT_EQ(timer.tick(300), SleepTimer::Tick::Idle);
}

class SleepPanel : public PlayerTest {
 protected:
  // The dialog's answer is queued before the click, so that opening has a file to take.
  TFormMyLirano& playing() {
    TFormMyLirano& f = start();
    dialogs->openAnswers.push_back({wave("m/a.wav", 30)});
    f.ButtonOpenClick();
    show(f);
    return f;
  }
  // A failed ASSERT returns from this helper only, and needs a void function; the calling test
  // carries on.
  void show(TFormMyLirano& f) {
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  }
  // sendEvent delivers at once, so callers can check the panel on the next line.
  void openPanel(TFormMyLirano& f) {
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 3), f.Label29->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(f.Label29, &menu);
  }
  // The field keeps the previous minutes, so it is selected and emptied first. Real key events
  // need it shown and not read-only, which means an open panel and a stopped timer.
  void typeMinutes(TFormMyLirano& f, const QString& text) {
    QTest::mouseClick(f.ed_sleep, Qt::LeftButton);
    QTest::keyClick(f.ed_sleep, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.ed_sleep, Qt::Key_Backspace);
    QTest::keyClicks(f.ed_sleep, text);
  }
  // The fake clock: the playback tick whose count is `count`.
  void tickAt(TFormMyLirano& f, int count) {
    // The handler moves the count on by one before using it, so 300 is reached from 299. Ticks in
    // between are skipped: going from 300 to 600 counts one minute.
    f.Timer1->Tag = count - 1;
    f.Timer1Timer();
  }
  void startSleep(TFormMyLirano& f, const QString& minutes) {
    openPanel(f);
    typeMinutes(f, minutes);
    QTest::mouseClick(f.btn_sleep, Qt::LeftButton);
  }
};

TEST_F(SleepPanel, StartingTakesTheMinutesAndTheLabelStopsIt) {
  TFormMyLirano& f = playing();
  struct Case {
    const char* typed;
    const char* minutes;
  };
  // Anything that is not a whole number of at least one minute runs the smallest timer.
  for (const Case& c : {Case{"0", "1"}, Case{"abc", "1"}, Case{"", "1"}, Case{"-5", "1"}, Case{"2.5", "1"},
                        Case{"7", "7"}, Case{"45", "45"}}) {
    SCOPED_TRACE(c.typed);
    openPanel(f);
    ASSERT_TRUE(f.p_sleep->isVisible());
    EXPECT_EQ(f.p_sleep->pos(), QPoint(60, 248));
    EXPECT_FALSE(f.cb_powerOff->isEnabled()) << "the outlet needs the receiver's port";
    typeMinutes(f, c.typed);
    // The typed text stays as it is until Start is clicked; only then is it replaced by the
    // minutes really used.
    EXPECT_EQ(f.ed_sleep->text(), c.typed);
    QTest::mouseClick(f.btn_sleep, Qt::LeftButton);
    EXPECT_EQ(f.ed_sleep->text(), c.minutes);
    EXPECT_EQ(f.Label29->caption(), QString(c.minutes) + " m");
    EXPECT_EQ(f.btn_sleep->caption(), "Stop");
    EXPECT_EQ(f.btn_sleep->Tag, 1);
    EXPECT_TRUE(f.ed_sleep->isReadOnly());
    EXPECT_FALSE(f.p_sleep->isVisible());
    EXPECT_TRUE(f.sleepTimer().running());

    // All rounds share one form, so this stop also readies the next one: the field must accept
    // typing and the button must mean Start again.
    QTest::mouseClick(f.Label29, Qt::LeftButton);
    EXPECT_EQ(f.Label29->caption(), "sleep");
    EXPECT_TRUE(f.Label29->styleSheet().contains("grey"));
    EXPECT_EQ(f.btn_sleep->caption(), "Start");
    EXPECT_EQ(f.btn_sleep->Tag, 0);
    EXPECT_FALSE(f.ed_sleep->isReadOnly());
    EXPECT_FALSE(f.sleepTimer().running());
  }
  openPanel(f);
  // This button closes the panel without starting anything.
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_FALSE(f.p_sleep->isVisible());
}

TEST_F(SleepPanel, NothingPlayingMeansNoTimer) {
  TFormMyLirano& f = start();
  show(f);
  startSleep(f, "5");
  EXPECT_EQ(dialogs->lastMessage(), "Can`t start Sleep mode!");
  EXPECT_EQ(f.btn_sleep->Tag, 0);
  EXPECT_EQ(f.Label29->caption(), "sleep");
}

TEST_F(SleepPanel, TheCountdownStopsPlaybackAndResetsTheTimer) {
  testenv::FakeLogind logind;
  ASSERT_TRUE(logind.ready()) << "dbus-daemon with the stand-in login manager";
  TFormMyLirano& f = playing();
  f.powerOff().setBus(logind.client());
  startSleep(f, "2");
  tickAt(f, 150);
  EXPECT_EQ(f.ed_sleep->text(), "2") << "half a minute";
  tickAt(f, 300);
  EXPECT_EQ(f.ed_sleep->text(), "1");
  EXPECT_EQ(f.Label29->caption(), "1 m");
  EXPECT_TRUE(f.Timer1->isActive());
  // The second multiple of 300 uses up the last of the two minutes.
  tickAt(f, 600);
  EXPECT_EQ(f.state().FileStream, 0u) << "playback stopped";
  EXPECT_FALSE(f.Timer1->isActive());
  EXPECT_EQ(f.Caption(), "AF - Stop a.wav");
  // The field returns to 20, not to the 2 typed earlier.
  EXPECT_EQ(f.ed_sleep->text(), "20");
  EXPECT_FALSE(f.ed_sleep->isReadOnly());
  EXPECT_EQ(f.Label29->caption(), "sleep");
  EXPECT_EQ(f.btn_sleep->caption(), "Start");
  // The wait runs the event loop, giving a wrongly sent request time to arrive; checking at once
  // could miss it.
  QTest::qWait(200);
  EXPECT_TRUE(logind.object().calls.empty()) << "no power-off unless asked for";
}

TEST_F(SleepPanel, ShutdownAtTheEndAsksTheLoginManagerAndTellsARefusal) {
  testenv::FakeLogind logind;
  ASSERT_TRUE(logind.ready()) << "dbus-daemon with the stand-in login manager";
  TFormMyLirano& f = playing();
  f.powerOff().setBus(logind.client());
  openPanel(f);
  QTest::mouseClick(f.cb_shutdown, Qt::LeftButton);
  ASSERT_TRUE(f.cb_shutdown->isChecked());
  startSleep(f, "1");
  tickAt(f, 300);
  // The request arrives asynchronously. Stopping here on a timeout also keeps calls[0] from
  // reading an empty list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !logind.object().calls.empty(); }, 10000));
  EXPECT_EQ(logind.object().calls[0].member, "PowerOff");
  // Leaves time for the reply, since a refusal would show its message only then.
  QTest::qWait(100);
  EXPECT_TRUE(dialogs->messages.empty()) << "an accepted power-off shows nothing";

  // The remote's "Shutdown PC" takes the same road; this time the login manager refuses.
  logind.object().refusal = "Access denied by policy.";
  f.ShutdownPC();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->messages.empty(); }, 10000));
  // The list still holds the accepted call from the countdown, hence two.
  EXPECT_EQ(logind.object().calls.size(), 2u);
  EXPECT_EQ(dialogs->lastMessage(), "The system refused to power off: Access denied by policy.");
}

TEST_F(SleepPanel, PowerOffWaitsWhileARipRuns) {
  testenv::FakeLogind logind;
  ASSERT_TRUE(logind.ready()) << "dbus-daemon with the stand-in login manager";
  TFormMyLirano& f = start();
  f.powerOff().setBus(logind.client());
  f.state().RipStreams[0] = 1234;  // a rip writing its file
  f.ShutdownPC();
  // Long enough for a request that did not wait for the rip to show up.
  QTest::qWait(1500);
  EXPECT_TRUE(logind.object().calls.empty()) << "the rip's file would be cut off";
  f.state().RipStreams[0] = 0;
  // Clearing the stream is enough: the pending request goes out without a second ShutdownPC call.
  EXPECT_TRUE(QTest::qWaitFor([&] { return logind.object().calls.size() == 1; }, 10000));
}

}  // namespace
