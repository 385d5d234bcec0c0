// The hand-over between two starts: one block arrives whole and is answered; a block too long, or no
// listener, fails on the sender's side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <thread>

#include "CoreApp.h"
#include "TempDir.h"
#include "platform/instance/CopyData.h"

namespace {

using namespace platform::instance;

using testenv::coreApp;

// Sends blocks with sendCopyData to a CopyDataServer listening on a socket file in a temporary
// folder. The server reports a block through a Qt signal, so coreApp comes first and the test
// thread has to run the event loop. The sender waits for its answer, so successful sends run on a
// second thread while qWaitFor keeps the loop going. Further tests cover who may take over a
// socket file, its rights and removal, and how its name is derived.
TEST(CopyData, ABlockReachesTheListenerAndTheSenderIsAnswered) {
  coreApp();
  testenv::TempDir dir;
  const QString name = QString::fromStdString(dir.str()) + "/instance.sock";
  CopyDataServer server;
  ASSERT_TRUE(server.listen(name));
  QByteArray received;
  // Starts at a value other than the 0 that is sent, so the check below proves that the code
  // arrived.
  quint32 code = 99;
  QObject::connect(&server, &CopyDataServer::copyDataReceived, [&](quint32 c, const QByteArray& data) {
    code = c;
    received = data;
  });
  QByteArray block = "/music/a song.mp3";
  // The closing null byte is part of the block: 17 characters become 18 bytes, and the comparison
  // below covers all of them.
  block.append('\0');
  // -1 means still running, 0 failed and 1 answered; it is atomic because the sender thread writes
  // it while this one polls.
  std::atomic<int> result{-1};
  std::thread sender([&] { result = sendCopyData(name, 0, block) ? 1 : 0; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 10000));
  sender.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(received, block);
}

TEST(CopyData, OverlongBlocksAndMissingListenersFail) {
  coreApp();
  testenv::TempDir dir;
  const QString name = QString::fromStdString(dir.str()) + "/instance.sock";
  EXPECT_FALSE(sendCopyData(name, 0, "x", 500)) << "nobody listens";
  CopyDataServer server;
  ASSERT_TRUE(server.listen(name));
  int calls = 0;
  QObject::connect(&server, &CopyDataServer::copyDataReceived, [&](quint32, const QByteArray&) { ++calls; });
  // One byte above the limit is the smallest block that must be refused.
  EXPECT_FALSE(sendCopyData(name, 0, QByteArray(kMaxBlockBytes + 1, 'a'), 500));
  EXPECT_EQ(calls, 0);
}

TEST(CopyData, ALiveInstancesSocketIsNeverTakenAStaleOneIs) {
  coreApp();
  testenv::TempDir dir;
  const QString name = QString::fromStdString(dir.str()) + "/instance.sock";
  // A socket file left by an instance that was killed: bound, nobody listening.
  {
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // the stale file this test needs.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, name.toUtf8().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  CopyDataServer live;
  ASSERT_TRUE(live.listen(name)) << "a stale socket is replaced";
  CopyDataServer second;
  EXPECT_FALSE(second.listen(name)) << "a live instance's socket stays";
  int calls = 0;
  QObject::connect(&live, &CopyDataServer::copyDataReceived, [&](quint32, const QByteArray&) { ++calls; });
  std::atomic<int> result{-1};
  // Sending after the refused takeover shows that the first server still owns the socket and
  // answers.
  std::thread sender([&] { result = sendCopyData(name, 0, "still here") ? 1 : 0; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 10000));
  sender.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(calls, 1);
}

TEST(CopyData, TheSocketIsTheUsersAloneAndGoesWithTheListener) {
  coreApp();
  testenv::TempDir dir;
  const QString name = QString::fromStdString(dir.str()) + "/instance.sock";
  {
    // The inner block destroys the server, so the checks after it see what its destructor leaves.
    CopyDataServer server;
    ASSERT_TRUE(server.listen(name));
    EXPECT_EQ(server.socketPath(), name);
    struct stat info {};
    ASSERT_EQ(::stat(name.toUtf8().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // 077 covers the rights of the group and of others, none of which may be set.
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
  }
  EXPECT_FALSE(QFile::exists(name));
  EXPECT_EQ(QDir(QString::fromStdString(dir.str())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList()) << "no staging folder is left behind";
}

TEST(CopyData, TheSocketNameFollowsTheProgramPathIgnoringCase) {
  EXPECT_EQ(socketNameFor("/opt/Lirano/Lirano"), socketNameFor("/OPT/lirano/LIRANO"));
  // The same program name in another folder gives another socket, so two installations do not
  // answer for each other.
  EXPECT_NE(socketNameFor("/opt/lirano/Lirano"), socketNameFor("/home/me/lirano/Lirano"));
}

}  // namespace
