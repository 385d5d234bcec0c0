// The remote's rules without the form: code timing, the repeat guard, the command table and the
// receiver display's pages.
#include <gtest/gtest.h>

#include <QStringList>

#include "player/remote/IrReceiver.h"
#include "player/remote/ReceiverDisplay.h"
#include "player/remote/RemoteCommands.h"

namespace {

using lirano::remote::IrReceiver;
using lirano::remote::ReceiverDisplay;
namespace commands = lirano::remote::commands;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kUs = 1'000;

// Feeds edges at the given intervals (microseconds) from `start`; returns the codes they finished.
QStringList feed(IrReceiver& receiver, int64_t& now, const std::vector<int64_t>& intervalsUs) {
  QStringList finished;
  for (const int64_t us : intervalsUs) {
    now += us * kUs;
    if (const auto code = receiver.edge(now)) finished << *code;
  }
  return finished;
}

TEST(IrReceiverTest, IntervalsBecomeWholeMillisecondsAndAPauseEndsTheCode) {
  IrReceiver receiver;
  int64_t now = 1000 * kMs;
  receiver.start(now);
  // The first edge after the quiet line is not part of the code; 14 ms is still inside a code.
  EXPECT_TRUE(feed(receiver, now, {90000, 560, 1690, 999, 1000, 14000, 14999, 2250, 4500}).isEmpty());
  EXPECT_EQ(receiver.code(), "0,1,0,1,14,14,2,4,");
  // 14 ms of quiet is not yet a pause; the tick then leaves the code alone.
  EXPECT_FALSE(receiver.tick(now + 14 * kMs + 999 * kUs));
  // A 15 ms gap ends it, and its own interval starts nothing.
  EXPECT_EQ(feed(receiver, now, {15000}), QStringList{"0,1,0,1,14,14,2,4,"});
  EXPECT_EQ(receiver.code(), "");
  feed(receiver, now, {1000, 1000});
  EXPECT_EQ(receiver.code(), "1,1,");
  // The tick finishes the last code of a press once the line has been quiet for longer than the gap.
  const auto last = receiver.tick(now + 15 * kMs);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "1,1,");
  EXPECT_FALSE(receiver.tick(now + 500 * kMs));
}

TEST(IrReceiverTest, AChatteringLineCannotGrowTheCodeWithoutEnd) {
  IrReceiver receiver;
  int64_t now = 0;
  receiver.start(now);
  std::vector<int64_t> chatter(5000, 1000);
  EXPECT_TRUE(feed(receiver, now, chatter).isEmpty());
  EXPECT_LE(receiver.code().size(), IrReceiver::kLongestCode);
  // The overlong code ends without being handed on, and the next press is read as usual.
  EXPECT_FALSE(receiver.tick(now + 100 * kMs));
  now += 100 * kMs;
  EXPECT_TRUE(feed(receiver, now, {50000, 1000, 2000, 1000, 2000, 1000, 2000, 1000, 2000}).isEmpty());
  EXPECT_EQ(receiver.tick(now + 20 * kMs), QString("1,2,1,2,1,2,1,2,"));
}

TEST(IrReceiverTest, TheRepeatGuard) {
  struct Case {
    const char* what;
    bool repeats;
    std::vector<int> codeTimesMs;
    std::vector<bool> acts;
  };
  const Case cases[] = {
      {"two presses 300 ms apart act once", false, {0, 300}, {true, false}},
      {"two presses 500 ms apart act twice", false, {0, 500}, {true, true}},
      // Each repeated code renews the guard: a held key acts once however long it is held.
      {"a held key without repeat", false, {0, 110, 220, 330, 440, 550, 660}, {true, false, false, false, false, false, false}},
      {"a held key with repeat acts on every code", true, {0, 110, 220, 330}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    IrReceiver receiver;
    receiver.start(0);
    for (size_t i = 0; i < c.codeTimesMs.size(); ++i)
      EXPECT_EQ(receiver.admit(int64_t{10'000 + c.codeTimesMs[i]} * kMs, c.repeats), c.acts[i]) << c.what << " #" << i;
  }
  // A repeating command waits for 400 ms after the last command that does not repeat.
  IrReceiver receiver;
  EXPECT_TRUE(receiver.admit(1000 * kMs, false));
  EXPECT_FALSE(receiver.admit(1200 * kMs, true));
  EXPECT_TRUE(receiver.admit(1401 * kMs, true));
  EXPECT_TRUE(receiver.admit(1500 * kMs, true));
}

TEST(RemoteCommandsTest, TheFileIsReadByEntryNumberAndPaddedTo120Lines) {
  EXPECT_EQ(commands::defaults().size(), 120);
  EXPECT_EQ(commands::defaults()[0], "");
  EXPECT_EQ(commands::defaults()[1], "0");
  const QStringList table = commands::fromLines({"0,1,0,1,0,1,0,1,", "1", "0,2,0,2,0,2,0,2,"});
  ASSERT_EQ(table.size(), 120);
  EXPECT_TRUE(commands::learned(table, 0));
  EXPECT_TRUE(commands::repeats(table, 0));
  EXPECT_TRUE(commands::learned(table, 1));
  EXPECT_FALSE(commands::repeats(table, 1));  // its flag line was missing: "0"
  EXPECT_EQ(table[3], "0");
  EXPECT_EQ(table[4], "");
  EXPECT_EQ(table[119], "0");
  QStringList longFile = commands::defaults();
  longFile << "0,1,0,1,0,1,0,1," << "1";
  EXPECT_EQ(commands::fromLines(longFile).size(), 120);
}

TEST(RemoteCommandsTest, TheLookUpComparesCodesOnlyAndTakesTheFirst) {
  QStringList table = commands::defaults();
  const QString code = "9,4,0,1,0,1,0,0,";
  EXPECT_EQ(commands::find(table, code), -1);
  EXPECT_EQ(commands::find(table, ""), -1);  // an unlearned command never matches
  table[7] = code;  // the repeat flag line of command 3 happens to hold the text
  EXPECT_EQ(commands::find(table, code), -1);
  commands::learn(table, 40, code);
  commands::learn(table, 12, code);
  EXPECT_EQ(commands::find(table, code), 12);
  commands::setRepeats(table, 12, true);
  EXPECT_EQ(table[25], "1");
  commands::setRepeats(table, 12, false);
  EXPECT_EQ(table[25], "0");
  commands::learn(table, 60, code);  // outside the table: nothing
  EXPECT_EQ(table.size(), 120);
}

TEST(RemoteCommandsTest, NamesAndKeysOfBothSets) {
  EXPECT_EQ(commands::name(0), "Power");
  EXPECT_EQ(commands::name(18), ">=10");
  EXPECT_EQ(commands::name(23), "Shutdown PC");
  EXPECT_EQ(commands::name(24), "");
  EXPECT_EQ(commands::name(30), "Play");
  EXPECT_EQ(commands::name(46), "Audio stream");
  EXPECT_EQ(commands::name(47), "");
  EXPECT_EQ(commands::commandOfRow(1, false), 0);
  EXPECT_EQ(commands::commandOfRow(30, true), 59);
  const std::pair<int, unsigned> keys[] = {{30, 'P'}, {31, 'S'}, {32, 0x20}, {33, '0'}, {34, '9'}, {39, 0x27},
                                           {40, 0x25}, {41, 0x26}, {42, 0x28}, {46, 'A'}, {47, 0}, {3, 0}};
  for (const auto& [command, key] : keys) EXPECT_EQ(commands::otherPlayerKey(command), key) << command;
}

TEST(ReceiverDisplayTest, AShortTextIsOnePageAndStays) {
  ReceiverDisplay display;
  EXPECT_EQ(display.show("Play 01 - Intro.mp3"), "#c");  // 19 characters
  EXPECT_EQ(display.text(), "Play 01 - Intro.^mp3^");
  EXPECT_EQ(display.writeDone(), "Play 01 - Intro.mp3");
  EXPECT_EQ(display.writeDone(), "");  // nothing more belongs to that write
  for (int tick = 1; tick <= 200; ++tick) EXPECT_FALSE(display.tick(tick));
}

TEST(ReceiverDisplayTest, ALongTextPagesAndTurnsAShortPageSooner) {
  ReceiverDisplay display;
  display.show("0123456789abcdefGHIJKLMNOPQRSTUVwxyz0123");  // 40 characters: three pieces
  EXPECT_EQ(display.writeDone(), "0123456789abcdefGHIJKLMNOPQRSTUV");
  EXPECT_EQ(display.piece(), 3);
  EXPECT_FALSE(display.tick(39));
  auto turn = display.tick(40);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->command, "#c");
  EXPECT_EQ(turn->addTicks, 32 - 8);
  EXPECT_EQ(display.writeDone(), "wxyz0123");  // the second line stays empty
  EXPECT_EQ(display.piece(), 1);
  turn = display.tick(80);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->addTicks, 0);
  EXPECT_EQ(display.writeDone(), "0123456789abcdefGHIJKLMNOPQRSTUV");
  // A new text starts again at its first page.
  display.show("Stop");
  EXPECT_EQ(display.writeDone(), "Stop");
  EXPECT_FALSE(display.tick(120));
}

TEST(ReceiverDisplayTest, AVolumeMessageIsShownOnceThenTheCaptionPagesAlone) {
  ReceiverDisplay display;
  const QString volume = QString("<Volume level = 42>").leftJustified(32);
  const QString caption = "Play A rather long song title.mp3";  // 33 characters: three pieces
  display.show(volume + caption);
  EXPECT_EQ(display.writeDone(), volume.toLatin1());
  ASSERT_TRUE(display.tick(40));
  EXPECT_EQ(display.writeDone(), "Play A rather lo" "ng song title.mp");
  ASSERT_TRUE(display.tick(80));
  EXPECT_EQ(display.writeDone(), "3");
  EXPECT_EQ(display.pieces(), ReceiverDisplay::cut(caption));
  ASSERT_TRUE(display.tick(120));
  EXPECT_EQ(display.writeDone(), "Play A rather long song title.mp");
}

TEST(ReceiverDisplayTest, PiecesAreCutByCharactersBeforeTheDisplaysCharacterSet) {
  // A caret in a title is text, not a piece boundary.
  ReceiverDisplay display;
  display.show("AC^DC - Thunder");
  EXPECT_EQ(display.writeDone(), "AC^DC - Thunder");
  // A character outside the basic plane stays whole and becomes one '?'.
  const QString wide = QString(15, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "b";
  EXPECT_EQ(ReceiverDisplay::cut(wide).size(), 2);
  EXPECT_EQ(ReceiverDisplay::cut(wide)[1], "b");
  display.show(wide);
  EXPECT_EQ(display.writeDone(), QByteArray(15, 'a') + "?b");
  // Cyrillic letters go through the display's own character codes.
  display.show(QString::fromUtf8("\xD0\x90\xD0\x91\xD1\x8F"));  // А Б я
  EXPECT_EQ(display.writeDone(), QByteArray("\x41\xA0\xC7", 3));
  EXPECT_EQ(ReceiverDisplay::cut(""), QStringList{""});
}

}  // namespace
