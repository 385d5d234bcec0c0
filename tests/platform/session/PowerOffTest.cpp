// Powering off through the login manager, against a stand-in on a private bus: the call that is made,
// its refusal with the manager's reason, and a bus that cannot be reached.
#include "platform/session/PowerOff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "FakeLogind.h"

namespace {

// QCoreApplication keeps references to argc and argv, so they have to outlive it and can't be
// locals.
int argc = 1;
char arg0[] = "power-off-test";
char* argv[] = {arg0, nullptr};

QCoreApplication& application() {
  // Created on first use and shared by the tests, as a process may have only one application
  // object.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

TEST(PowerOff, AsksTheLoginManagerAndReportsItsAnswer) {
  application();
  testenv::FakeLogind logind;
  ASSERT_TRUE(logind.ready()) << "dbus-daemon with the stand-in login manager";
  platform::session::PowerOff powerOff(logind.client());

  struct Case {
    QString refusal;
    bool accepted;
  };
  for (const Case& c : {Case{"", true}, Case{"Interactive authentication required.", false}}) {
    SCOPED_TRACE(c.refusal.toStdString());
    logind.object().refusal = c.refusal;
    // Cleared each round so that the size check below counts this request alone.
    logind.object().calls.clear();
    // The spy is connected before the request, so the answer can't be missed, and a new one per
    // round makes front() this round's answer.
    QSignalSpy answered(&powerOff, &platform::session::PowerOff::answered);
    ASSERT_TRUE(powerOff.request(false));
    ASSERT_TRUE(answered.wait(10000));
    ASSERT_EQ(logind.object().calls.size(), 1u);
    EXPECT_EQ(logind.object().calls[0].member, "PowerOff");
    EXPECT_FALSE(logind.object().calls[0].interactive);
    EXPECT_EQ(answered.front()[0].toBool(), c.accepted);
    EXPECT_EQ(answered.front()[1].toString(), c.refusal);
  }
}

TEST(PowerOff, ABusThatCannotBeReachedIsARefusal) {
  application();
  // Connecting to a missing socket gives a connection object that is not connected, rather than an
  // exception.
  platform::session::PowerOff powerOff(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"));
  QSignalSpy answered(&powerOff, &platform::session::PowerOff::answered);
  EXPECT_FALSE(powerOff.request(false));
  // wait() only counts signals that arrive while it runs, so the refusal must be announced after
  // request() has returned false.
  ASSERT_TRUE(answered.wait(5000));
  EXPECT_FALSE(answered.front()[0].toBool());
  EXPECT_FALSE(answered.front()[1].toString().isEmpty());
}

}  // namespace
