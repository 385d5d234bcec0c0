// Radio list files and the rules that turn a station's headers and metadata into the panel's texts.
#include <gtest/gtest.h>

#include <QFile>

#include "TempDir.h"
#include "platform/crypto/UserSecret.h"
#include "player/radio/RadioList.h"

using namespace lirano::radio;

namespace {

// Checks the text rules of RadioList and its files on disk. The title tests pass metadata straight
// to the parsing functions and compare the resulting texts. The file tests write lists into a
// temporary folder, read them back with a key file kept beside them, and check padding, flags,
// protected proxies and the move of an old list. An unreadable file comes back here as an empty
// string, so comparisons with expected text fail.
QString readAll(const std::filesystem::path& path) {
  QFile f(QString::fromStdString(path.string()));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A quoted title ends at the quote and semicolon together, not at either alone, which is why
// "Rock; Roll" and "Nobody's Band" come through whole. A missing end falls back to the rest of the
// text.
TEST(RadioTitles, ShoutcastTitleIsCutSafely) {
  struct Case {
    std::string meta;
    std::optional<QString> title;
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", QString("Artist - Song")},
      {"StreamTitle='Rock; Roll \"Live\"';StreamUrl='x';", QString("Rock; Roll \"Live\"")},
      {"StreamTitle='Nobody's Band - It's';", QString("Nobody's Band - It's")},
      {"StreamUrl='a;b';StreamTitle='After';", QString("After")},  // a ';' before the title
      {"StreamTitle='No end quote", QString("No end quote")},
      {"StreamTitle='Quote at the end'", QString("Quote at the end")},
      {"StreamTitle=Bare;", QString("Bare")},
      {"StreamTitle=", QString("")},
      {"StreamTitle=''", QString("")},
      {"StreamUrl='only';", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    // Comparing optionals keeps two cases apart: an empty StreamTitle gives an empty title, while
    // metadata without that field gives no title at all.
    EXPECT_EQ(shoutcastTitle(c.meta), c.title);
  }
  // Long titles are cut to 255 characters, here from 1000.
  EXPECT_EQ(shoutcastTitle("StreamTitle='" + std::string(1000, 'x') + "';")->size(), 255);
}

TEST(RadioTitles, OggAndWmaTitles) {
  using Comments = std::vector<std::string>;
  // The artist goes first whatever order the comments arrive in, and the keys match in either
  // case.
  EXPECT_EQ(oggTitle(Comments{"title=Song", "artist=Band"}), QString("Band - Song"));
  EXPECT_EQ(oggTitle(Comments{"ARTIST=Band, Friends", "TITLE=Song"}), QString("Band - Song"));
  EXPECT_EQ(oggTitle(Comments{"artist=Band, Friends"}), QString("Band, Friends"));
  EXPECT_EQ(oggTitle(Comments{"genre=Rock", "title=Only"}), QString("Only"));
  EXPECT_EQ(oggTitle(Comments{"genre=Rock"}), std::nullopt);
  // The caption is used although a title stands before it; the title serves when there is no
  // caption. Both come out in upper case.
  EXPECT_EQ(wmaTitle("title=x caption=Hello"), QString("HELLO"));
  EXPECT_EQ(wmaTitle("Title=Song"), QString("SONG"));
  EXPECT_EQ(wmaTitle("nothing"), std::nullopt);
}

TEST(RadioTitles, HeaderReportsNameAndBitRateTwiceWhenNotAPlainNumber) {
  // "128,64" is not a plain number, so it is reported with the unit and then again without it; the
  // later report is the one left showing. The upper-case ICY-NAME adds no report.
  auto reports = headerReports({"ICY 200 OK", "icy-name:My Radio", "icy-br:128,64", "ICY-NAME:Other"});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], std::make_pair(3, QString("My Radio")));
  EXPECT_EQ(reports[1], std::make_pair(4, QString("bitrate: 128,64 kbps")));
  EXPECT_EQ(reports[2], std::make_pair(4, QString("bitrate: 128,64")));
  // The space after the colon is kept, hence two spaces in the text, yet 128 still counts as a
  // plain number and is reported once.
  reports = headerReports({"icy-br: 128"});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, "bitrate:  128 kbps");
  EXPECT_TRUE(headerReports({}).empty());
}

TEST(RadioListFile, PaddingFlagsAndLinesBeyondTheList) {
  testenv::TempDir dir;
  const std::string key = (dir / "user.key").string();
  struct Case {
    int lines;
    int expected;
  } cases[] = {{0, 91}, {5, 91}, {90, 91}, {91, 91}, {95, 95}};
  // Short files are padded to 91 lines and longer ones keep their extra lines, so 5 becomes 91 and
  // 95 stays 95.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    QStringList in;
    for (int i = 0; i < c.lines; ++i) in << (i == kFlagLine ? QString("1010") : QString("line %1").arg(i));
    const auto path = dir / "l.rls";
    QFile f(QString::fromStdString(path.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // join puts no break after the last line, so one is added, except for zero lines, where the
    // file must stay truly empty.
    f.write((in.join("\r\n") + (in.isEmpty() ? "" : "\r\n")).toUtf8());
    f.close();
    auto list = readRadioListFile(QString::fromStdString(path.string()), key);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.expected);
    // Ninety lines stop just short of the flag line, so padding supplies it with one zero for each
    // of the 30 stations.
    if (c.lines == 90) EXPECT_EQ(list->at(kFlagLine), QString(30, u'0'));
    if (c.lines >= 91) {
      EXPECT_TRUE(stationFlag(*list, 1));
      EXPECT_FALSE(stationFlag(*list, 2));
      EXPECT_TRUE(stationFlag(*list, 3));
      EXPECT_FALSE(stationFlag(*list, 30));  // beyond the short flag line
    }
    if (c.lines == 95) EXPECT_EQ(list->at(94), "line 94");
  }
  // A missing file gives no list, unlike an empty one, which gives a padded list.
  EXPECT_FALSE(readRadioListFile(QString::fromStdString((dir / "missing.rls").string()), key));
}

TEST(RadioListFile, ProxyCredentialsAreProtectedInTheFileAndOldPlainListsStillRead) {
  testenv::TempDir dir;
  const std::string key = (dir / "user.key").string();
  QStringList list;
  // Padding comes first so that the proxy lines exist to be assigned.
  padRadioList(list);
  list[proxyLine(1)] = "radio:s3cret@proxy.example:3128";
  list[proxyLine(2)] = "proxy.example:8080";
  list[proxyLine(3)] = "none";
  const QString path = QString::fromStdString((dir / "p.rls").string());
  ASSERT_TRUE(writeRadioListFile(path, list, key));
  const QString text = readAll(dir / "p.rls");
  // Only the credentials are hidden: the host and port after the @ stay readable, and a proxy
  // without credentials is written as it is.
  EXPECT_FALSE(text.contains("s3cret"));
  EXPECT_TRUE(text.contains("@proxy.example:3128\r\n"));
  EXPECT_TRUE(text.contains("\r\nproxy.example:8080\r\n"));
  auto back = readRadioListFile(path, key);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  // Another user's key cannot read the credentials: the proxy stays, without them.
  auto other = readRadioListFile(path, (dir / "other.key").string());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->at(proxyLine(1)), "proxy.example:3128");
  // A list written by hand (or by an older player) is taken as it stands.
  EXPECT_EQ(proxyFromFile("user:plain@host:1", key), "user:plain@host:1");
}

TEST(RadioListFile, OldListMovesOverTheTargetOnlyWhenTheMoveWorks) {
  testenv::TempDir dir;
  const QString old = QString::fromStdString(dir.write("Lirano.ini", "Old\r\n").string());
  const QString target = QString::fromStdString(dir.write("RLists/Lirano.rls", "Current\r\n").string());
  // A move into a folder that does not exist fails and leaves the current list alone.
  EXPECT_FALSE(migrateOldList(old, QString::fromStdString((dir / "missing/Lirano.rls").string())));
  EXPECT_EQ(readAll(dir / "RLists/Lirano.rls"), "Current\r\n");
  // The target already exists and is replaced. This move has to come after the failing one,
  // because it uses up the old file.
  EXPECT_TRUE(migrateOldList(old, target));
  EXPECT_EQ(readAll(dir / "RLists/Lirano.rls"), "Old\r\n");
  EXPECT_FALSE(QFile::exists(old));
}

}  // namespace
