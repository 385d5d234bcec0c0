// The CDDB look-up's client against a web host on 127.0.0.1: the answer arrives as one signal on the
// client's own thread; a request cancelled, replaced or dropped with the client while the host holds
// its answer is never reported.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <memory>
#include <string>

#include "CoreApp.h"
#include "LoopbackHttpPeer.h"
#include "player/cd/CddbClient.h"

namespace {

using lirano::cd::CddbClient;
using testsupport::LoopbackHttpPeer;

using testenv::coreApp;

// The error starts at -1, so a report that was never filled in cannot pass for success, which is
// 0.
struct Report {
  int error = -1;
  QByteArray body;
  bool onOwnThread = false;
};

QString hostOf(const LoopbackHttpPeer& peer) { return QString("127.0.0.1:%1").arg(peer.port()); }

// Each peer in these tests serves one request. Waiting until it has arrived makes sure that what
// follows hits a request in flight and not one still being connected.
bool waitForRequest(const LoopbackHttpPeer& peer) {
  return QTest::qWaitFor([&] { return peer.requests() == 1; }, 10000);
}

TEST(CddbClient, TheAnswerArrivesOnTheClientsThreadOnce) {
  coreApp();
  LoopbackHttpPeer host(LoopbackHttpPeer::okReply("200 rock 0a0b0c0d Band / Album\r\n"));
  CddbClient client;
  std::vector<Report> reports;
  QObject::connect(&client, &CddbClient::requestDone, [&](int error, const QString&, const QByteArray& body) {
    reports.push_back({error, body, QThread::currentThread() == client.thread()});
  });
  client.Tag = 1;
  client.get(hostOf(host) + "/~cddb/cddb.cgi?cmd=cddb+query", {});
  // The call to get returns before the answer is there, and the client stays busy until it has
  // been reported.
  EXPECT_FALSE(client.ready());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 10000));
  // Leaves time for a second report, which would be wrong, to show up.
  QTest::qWait(100);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].error, 0);
  EXPECT_EQ(reports[0].body, "200 rock 0a0b0c0d Band / Album\r\n");
  EXPECT_TRUE(reports[0].onOwnThread);
  EXPECT_TRUE(client.ready());
  EXPECT_EQ(client.Tag, 1) << "the kind of request stays for the handler";
}

TEST(CddbClient, RequestsDroppedInFlightAreNeverReported) {
  coreApp();
  // Declared before the client, so both outlive it, and shared by the three blocks: the count has
  // to be 0 after the first, 1 after the second and still 1 after the third.
  int reports = 0;
  QByteArray lastBody;
  auto client = std::make_unique<CddbClient>();
  QObject::connect(client.get(), &CddbClient::requestDone, [&](int, const QString&, const QByteArray& body) {
    ++reports;
    lastBody = body;
  });
  {
    SCOPED_TRACE("cancelled");
    LoopbackHttpPeer host(LoopbackHttpPeer::okReply("late"), LoopbackHttpPeer::Mode::AwaitRelease);
    client->Tag = 2;
    client->get(hostOf(host) + "/x", {});
    ASSERT_TRUE(waitForRequest(host));
    client->cancel();
    EXPECT_TRUE(client->ready());
    // Cancelling clears the tag, whereas a finished request leaves it for the handler.
    EXPECT_EQ(client->Tag, 0);
    // The answer is let go only after the cancel, so there is a late one that could be reported.
    host.release();
    QTest::qWait(300);
    EXPECT_EQ(reports, 0);
  }
  {
    SCOPED_TRACE("replaced by a new request");
    LoopbackHttpPeer held(LoopbackHttpPeer::okReply("old"), LoopbackHttpPeer::Mode::AwaitRelease);
    LoopbackHttpPeer next(LoopbackHttpPeer::okReply("new"));
    client->get(hostOf(held) + "/x", {});
    ASSERT_TRUE(waitForRequest(held));
    // No cancel comes before this: a new get on a busy client drops the old request by itself.
    client->get(hostOf(next) + "/x", {});
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports > 0; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(lastBody, "new");
  }
  {
    SCOPED_TRACE("the client destroyed");
    LoopbackHttpPeer host("", LoopbackHttpPeer::Mode::HoldOpen);
    client->get(hostOf(host) + "/x", {});
    ASSERT_TRUE(waitForRequest(host));
    client.reset();  // returns although the host never answers
    QTest::qWait(100);
    EXPECT_EQ(reports, 1);
  }
}

}  // namespace
