// The CDDB look-up of the player against a local HTTP server that answers as a CDDB service (or as a
// broken one): the titles that land in the track list, the retry question, socket errors, the proxy.
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <functional>

#include "player/cd/CddbAnswer.h"
#include "player/shell/MyUtils.h"
#include "tests/player/cd/CdPlayerFixture.h"

namespace {

using cdtest::CdPlayerTest;
using platform::dialogs::MessageResult;
using testenv::audioTracks;

// Builds a complete response. The length is taken from the body, and each extra header passed in
// must end with its own line break, because the blank line before the body follows directly.
QByteArray http(const QByteArray& body, const QByteArray& status = "200 OK", const QByteArray& headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// Answers each request with what `answer` makes of its request line and headers; an empty answer
// holds the request until release().
class CddbServer {
 public:
  // Must be set before the first request comes in, as calling an empty std::function throws.
  std::function<QByteArray(const QString& target, const QByteArray& head)> answer;
  QStringList targets;  // the request targets, in order
  QList<QByteArray> heads;

  CddbServer() {
    // Port 0 lets the system pick a free port, which host() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so they are taken until none is
      // left.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // A request can arrive in pieces, so each socket gathers its own bytes until the blank
        // line that ends the headers. The buffer is freed when the socket disconnects.
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          if (!buffer->contains("\r\n\r\n")) return;
          const QByteArray head = buffer->left(buffer->indexOf("\r\n\r\n"));
          // The second word of the request line: a path when the client asks directly, a full URL
          // when it uses this server as its proxy.
          const QString target = QString::fromLatin1(head.split(' ').value(1));
          targets << target;
          heads << head;
          const QByteArray reply = answer(target, head);
          if (reply.isEmpty()) {
            held_.append(socket);
            return;
          }
          socket->write(reply);
          // Closes only after the reply has been written out.
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
          delete buffer;
          // The socket is still sending this signal, so it must not be deleted on the spot.
          socket->deleteLater();
        });
      }
    });
  }
  QString host() const { return QString("127.0.0.1:%1").arg(server_.serverPort()); }
  // Sends the same reply to every held socket and forgets them, so a second call sends nothing.
  void release(const QByteArray& reply) {
    for (QTcpSocket* socket : held_) {
      socket->write(reply);
      socket->disconnectFromHost();
    }
    held_.clear();
  }
  int count(const QString& part) const {
    int n = 0;
    for (const QString& t : targets) n += t.contains(part) ? 1 : 0;
    return n;
  }

 private:
  // Made after the application: a server socket made before it would never hear of connections.
  QTcpServer server_{(playertest::application(), nullptr)};
  // Not owned here: the sockets are children of server_.
  QList<QTcpSocket*> held_;
};

const QByteArray kQuery200 = "200 rock 0a0b0c0d Band / Album\r\n";
// The title lines are numbered 0 and 7 although they name tracks 1 and 2, which shows that their
// order counts and not their number. The second title holds another equals sign, and the comment
// line looks like a title.
const QByteArray kRead =
    "210 rock 0a0b0c0d CD database entry follows (until terminating `.')\r\n"
    "# xmcd\r\n"
    "# TTITLE9=a comment is no title\r\n"
    "DISCID=0a0b0c0d\r\n"
    "DTITLE=Band / Album\r\n"
    "TTITLE0=First\r\n"
    "TTITLE7=Second=Part two\r\n"
    "EXTD=\r\n.\r\n";

class CddbTest : public CdPlayerTest {
 protected:
  void SetUp() override {
    CdPlayerTest::SetUp();
    // The address has to be in place before a test starts the player. The other variable is
    // removed because the expected URLs carry localhost as the greeting's host.
    qputenv("LIRANO_CDDB_HOST", server.host().toLatin1());
    qunsetenv("LIRANO_CDDB_HELLO_HOST");
  }
  void TearDown() override {
    CdPlayerTest::TearDown();
    qunsetenv("LIRANO_CDDB_HOST");
  }
  // Answers queries with `query` and reads with `read`.
  void serve(const QByteArray& query, const QByteArray& read = http(kRead)) {
    // The answers are captured by value, since requests come in long after serve has returned.
    server.answer = [query, read](const QString& target, const QByteArray&) {
      return target.contains("cddb+query") ? query : read;
    };
  }
  // The fifth field switches the look-up on. The four before it are the proxy's host, port, user
  // and password, empty here.
  TFormMyLirano& startWithCddb() { return startCd("^^^^1^0^"); }
  bool waitForQuestion() {
    return QTest::qWaitFor([&] { return dialogs->lastMessage().contains("Tray again?"); }, 10000);
  }
  // A member, so it is already listening when SetUp asks for its address, and it outlives
  // TearDown.
  CddbServer server;
};

TEST_F(CddbTest, ExactMatchNamesTheTracksInOrder) {
  image("plain", audioTracks(3, 750));
  serve(http(kQuery200));
  TFormMyLirano& f = startWithCddb();
  // The plain lines are listed first and renamed when the answer comes, so the wait is for the new
  // text. The count is checked first because item(1) is null in a shorter list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListBox1->count() == 3 && f.ListBox1->item(1)->text().startsWith("02."); }, 10000))
      << listLines().join('|').toStdString() << " " << server.targets.join('|').toStdString() << dialogs->lastMessage().toStdString();
  // The n-th TTITLE line names the n-th track; a title ends at its next '='; comment lines are skipped.
  EXPECT_EQ(listLines(), QStringList({"01.First (0:10)", "02.Second (0:10)", "Track 03 (0:10)"}));
  ASSERT_EQ(server.targets.size(), 2);
  // Each track has 750 sectors, so with the lead-in of 150 the offsets are 150, 900 and 1650, and
  // the disc ends at 2400 / 75 = 32 seconds. The tracks start at seconds 2, 12 and 22, whose digit
  // sums 2 + 3 + 4 give 09. The playing time of 32 - 2 = 30 seconds is 1e, and 03 is the number of
  // tracks.
  EXPECT_EQ(server.targets[0], "/~cddb/cddb.cgi?cmd=cddb+query+09001e03+3+150+900+1650+32"
                               "&hello=BrevoInc+localhost+Lirano+1.0.14&proto=5");
  // The category and disc ID come from the server's answer, not from the ID computed for the
  // query.
  EXPECT_EQ(server.targets[1], "/~cddb/cddb.cgi?cmd=cddb+read+rock+0a0b0c0d&hello=BrevoInc+localhost+Lirano+1.0.14&proto=5");
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(CddbTest, SeveralMatchesTakeTheFirst) {
  image("plain", audioTracks(2, 75));
  serve(http("211 close matches found\r\njazz 1234abcd Someone / Something\r\nrock 0a0b0c0d Band / Album\r\n.\r\n"));
  TFormMyLirano& f = startWithCddb();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListBox1->count() == 2 && f.ListBox1->item(0)->text().startsWith("01."); }, 10000));
  EXPECT_EQ(server.count("cddb+read+jazz+1234abcd&"), 1);
  EXPECT_EQ(listLines(), QStringList({"01.First (0:01)", "02.Second (0:01)"}));
}

TEST_F(CddbTest, AnswersThatNameNothingAskWhetherToTryAgain) {
  struct Case {
    const char* name;
    QByteArray query;
    QByteArray read;
    int reads;  // read requests the answer leads to
  };
  // The first seven cases already fail at the query, so no read may follow. The last two have a
  // good query answer and fail at the read.
  const Case cases[] = {
      {"no match", http("202 No match for disc ID 09001e03.\r\n"), http(kRead), 0},
      {"server error page", http("<html><body>Internal error</body></html>", "500 Internal Server Error"), http(kRead), 0},
      {"garbled", http(QByteArray("\x00\xff\x1f\x8b\x08\x00 200 rock", 15)), http(kRead), 0},
      {"21x without entries", http("210 Found exact matches, list follows\r\n.\r\n"), http(kRead), 0},
      {"200 with two words", http("200 rock\r\n"), http(kRead), 0},
      {"category not a category", http("200 ../../etc 0a0b0c0d x\r\n"), http(kRead), 0},
      {"disc ID not hexadecimal", http("200 rock 0a0b0c0&cmd x\r\n"), http(kRead), 0},
      {"read without titles", http(kQuery200), http("210 rock 0a0b0c0d\r\nDTITLE=Band / Album\r\n.\r\n"), 1},
      {"read is an error page", http(kQuery200), http("Not found", "404 Not Found"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Images add up in images_, and startCd writes Settings.ini only if it is missing. Both are
    // reset so that each case starts with one disc and fresh settings.
    images_.clear();
    QFile::remove(app() + "Settings.ini");
    image("plain", audioTracks(2, 75));
    server.targets.clear();
    dialogs->messages.clear();
    // Answering No has to end the look-up. The short wait below would catch a second question.
    dialogs->messageAnswers = {MessageResult::No};
    serve(c.query, c.read);
    TFormMyLirano& f = startWithCddb();
    ASSERT_TRUE(waitForQuestion());
    EXPECT_EQ(dialogs->messages.back().buttons, platform::dialogs::MessageButtons::YesNo);
    EXPECT_EQ(listLines(), QStringList({"Track 01 (0:01)", "Track 02 (0:01)"}));
    EXPECT_EQ(server.count("cddb+read"), c.reads);
    QTest::qWait(100);
    EXPECT_EQ(dialogs->messages.size(), 1u);
    f.close();
    form.reset();
  }
}

TEST_F(CddbTest, YesAsksTheServerAgain) {
  image("plain", audioTracks(2, 75));
  int queries = 0;
  server.answer = [&queries](const QString& target, const QByteArray&) {
    if (!target.contains("cddb+query")) return http(kRead);
    // Only the first query fails. The second one matches, so the single prepared Yes is enough.
    return ++queries == 1 ? http("202 No match\r\n") : http(kQuery200);
  };
  dialogs->messageAnswers = {MessageResult::Yes};
  TFormMyLirano& f = startWithCddb();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListBox1->count() == 2 && f.ListBox1->item(0)->text().startsWith("01."); }, 10000));
  EXPECT_EQ(queries, 2);
}

TEST_F(CddbTest, Latin1AnswersAndOverlongAnswers) {
  image("plain", audioTracks(2, 75));
  // The bytes e9 and ef are accented letters in Latin-1 but not valid UTF-8 where they stand. The
  // control character 07 must not reach the list.
  QByteArray read = "210 rock 0a0b0c0d\r\nTTITLE0=Caf\xe9\r\nTTITLE1=Na\xefve\x07\r\n";
  read += QByteArray(200 * 1024, '#');  // far more than an answer may be: only the start is read
  serve(http(kQuery200), http(read));
  TFormMyLirano& f = startWithCddb();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListBox1->count() == 2 && f.ListBox1->item(1)->text().startsWith("02."); }, 10000));
  EXPECT_EQ(listLines(), QStringList({QString::fromUtf8("01.Caf\xc3\xa9 (0:01)"), QString::fromUtf8("02.Na\xc3\xafve (0:01)")}));
}

TEST_F(CddbTest, SocketErrorIsShownWithoutTheQuestion) {
  image("plain", audioTracks(2, 75));
  // The player reads a refused connection as a socket error, which is shown with the system's
  // number and text.
  qputenv("LIRANO_CDDB_HOST", "127.0.0.1:1");  // nothing listens there
  startWithCddb();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->messages.empty(); }, 10000));
  EXPECT_EQ(dialogs->lastMessage(), QString("Socket Error = (%1) ").arg(ECONNREFUSED) + MyUtils::SystemErrorText(ECONNREFUSED));
  // Gives the question time to appear, which it must not after a socket error.
  QTest::qWait(200);
  EXPECT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(listLines(), QStringList({"Track 01 (0:01)", "Track 02 (0:01)"}));
}

TEST_F(CddbTest, NoRequestWithCdTextOrWithCddbOff) {
  image("text", audioTracks(2, 75, std::string("Named ")));
  serve(http(kQuery200));
  TFormMyLirano& f = startWithCddb();
  ASSERT_TRUE(waitForList(2));
  // That nothing is sent can only be shown by waiting. The server is ready to answer, so a request
  // would be recorded.
  QTest::qWait(300);
  EXPECT_TRUE(server.targets.isEmpty());
  f.close();
  form.reset();
  images_.clear();
  QFile::remove(app() + "Settings.ini");
  image("plain", audioTracks(2, 75));
  startCd("^^^^0^0^");
  ASSERT_TRUE(waitForList(2));
  QTest::qWait(300);
  EXPECT_TRUE(server.targets.isEmpty());
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(CddbTest, LateAnswerForALeftModeIsDropped) {
  image("plain", audioTracks(2, 75));
  server.answer = [](const QString&, const QByteArray&) { return QByteArray(); };  // hold every request
  TFormMyLirano& f = startWithCddb();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.targets.size() == 1; }, 10000));
  // The key code is 0 and only the text is set, so it is the character that switches the mode.
  QKeyEvent m(QEvent::KeyPress, 0, Qt::NoModifier, "m");
  f.FormKeyDown(m);
  ASSERT_NE(f.state().CurrentMode, 1);
  // Set before the release: if the late query answer were still used, the read request would be
  // answered and counted in targets.
  server.answer = [](const QString&, const QByteArray&) { return http(kRead); };
  server.release(http(kQuery200));
  QTest::qWait(500);
  EXPECT_EQ(server.targets.size(), 1);
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(CddbTest, RequestsGoThroughTheProxyWithItsPassword) {
  image("plain", audioTracks(2, 75));
  // Names under .invalid never resolve, so titles can arrive only through the proxy.
  qputenv("LIRANO_CDDB_HOST", "cddb.example.invalid");
  server.answer = [](const QString& target, const QByteArray& head) -> QByteArray {
    // Until the credentials are sent the server answers 407. The password contains a space, which
    // has to survive both the settings line and the encoding.
    if (!head.contains("Proxy-Authorization: Basic " + QByteArray("proxyuser:se cret").toBase64()))
      return http("", "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\n");
    return target.contains("cddb+query") ? http(kQuery200) : http(kRead);
  };
  // The test server plays the proxy, so its port goes into the second field.
  TFormMyLirano& f = startCd(QString("127.0.0.1^%1^proxyuser^se cret^1^0^").arg(server.host().section(':', 1)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListBox1->count() == 2 && f.ListBox1->item(0)->text().startsWith("01."); }, 10000));
  ASSERT_FALSE(server.targets.isEmpty());
  EXPECT_TRUE(server.targets.first().startsWith("http://cddb.example.invalid/~cddb/cddb.cgi?cmd=cddb+query+"));
}

TEST(CddbAnswerTest, RenamingAndTitles) {
  using namespace lirano::cd;
  EXPECT_EQ(renamedTrackLine("Track 05 (3:01)", 4, "Song"), "05.Song (3:01)");
  EXPECT_EQ(renamedTrackLine("05.Song (3:01)", 4, "Other"), "05.Song (3:01)");  // already named: unchanged
  EXPECT_EQ(renamedTrackLine("track 05 (3:01)", 4, "Song"), "track 05 (3:01)");
  // A title line without an equals sign still takes its place as an empty title, so later titles
  // stay with their tracks. A commented line takes none. Of the escape sequence only the control
  // character is removed.
  EXPECT_EQ(readAnswerTitles({"TTITLE0=a=b", "#TTITLE1=x", "TTITLE12", "TTITLE3=\x1b[2Jz"}), QStringList({"a", "", "[2Jz"}));
  EXPECT_EQ(readAnswerTitles({"TTITLE0=" + QString(1000, 'x')}).first().size(), kMaxCddbTitle);
  // A carriage return with a line feed counts as one break, and either of them alone also ends a
  // line.
  EXPECT_EQ(answerLines("a\r\nb\rc\nd"), QStringList({"a", "b", "c", "d"}));
}

}  // namespace
