// The main form's modes, settings panel, keys, tray items and on-screen display.
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QUrl>

#include <thread>

#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

// Builds a press that carries only its text, with key code 0, and calls the form's handler
// directly, so neither focus nor an event filter plays a part. The handler's result is dropped;
// tests that need it call FormKeyDown themselves.
void typeKey(TFormMyLirano& f, QChar c) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
  f.FormKeyDown(press);
}

TEST_F(PlayerTest, TheUsersModeOrderDecidesTheFirstModeAndTheCycleOfM) {
  // The tenth line holds the mode order, one digit per place: "120" starts in mode 1 (Audio CD),
  // then 2 (Net Radio), then 0 (Audio Files).
  write("Settings.ini", "/rec\r\n10\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n120\r\n");
  TFormMyLirano& f = start();
  EXPECT_EQ(f.state().CurrentMode, 1);
  EXPECT_EQ(f.Label2->caption(), "Audio CD");
  EXPECT_EQ(f.ButtonOpen->caption(), "Open/Close");
  EXPECT_EQ(f.ChBoxRep->y(), 33);
  EXPECT_TRUE(f.Timer1->isActive());
  // Three presses from Audio CD pass through the other two modes and end where they began, which
  // also proves the wrap from the last place to the first.
  const char* expected[] = {"Net Radio", "Audio Files", "Audio CD"};
  for (const char* mode : expected) {
    typeKey(f, 'm');
    EXPECT_EQ(f.Label2->caption(), mode);
    EXPECT_EQ(f.Caption(), QString("Lirano Mode ->  ") + mode);
  }
  typeKey(f, 'm');  // Net Radio
  EXPECT_TRUE(f.ListBox1->isHidden());
  EXPECT_FALSE(f.p_radio->isHidden());
  EXPECT_EQ(f.p_radio->pos(), QPoint(2, 130));
  EXPECT_EQ(f.Label3->caption(), "Radio    Min   Sec");
  // Expected heights are the layout's own plus FrameHeight, so the check does not depend on how
  // tall the window frame is.
  EXPECT_EQ(f.FormHeight(), f.state().FrameHeight + 309);
  EXPECT_EQ(f.p_EQ->y(), 132);
  typeKey(f, 'm');  // Audio Files
  EXPECT_EQ(f.ButtonOpen->caption(), "Open");
  EXPECT_EQ(f.BLockUnlock->caption(), "+");
  EXPECT_FALSE(f.ButtonPlay->isEnabled());
  EXPECT_TRUE(f.ListBox1->acceptsDroppedFiles());
  EXPECT_EQ(f.FormHeight(), f.state().FrameHeight + 382);
}

TEST_F(PlayerTest, ModeSwitchIsRefusedWhilePlaying) {
  const QString song = wave("m/song.wav", 5);
  TFormMyLirano& f = start();
  // Dropping a file starts it at once, so the 'm' that follows meets a playing track. The
  // five-second length keeps it from ending before the refusal is checked.
  f.DropFiles({song});
  typeKey(f, 'm');
  EXPECT_EQ(dialogs->lastMessage(), "First stop current track!");
  EXPECT_EQ(f.state().CurrentMode, 0);
  EXPECT_EQ(f.Caption(), "Play song.wav");
  typeKey(f, ' ');
  EXPECT_EQ(f.Caption(), "Pause song.wav");
  typeKey(f, 's');
  EXPECT_EQ(f.Caption(), "AF - Stop song.wav");
  typeKey(f, 'm');
  EXPECT_EQ(f.state().CurrentMode, 1);
}

TEST_F(PlayerTest, SettingsPanelRefusesATwiceChosenModeAndCloseRestoresTheOrder) {
  TFormMyLirano& f = start();
  f.Image1ContextPopup();
  EXPECT_FALSE(f.p_settings->isHidden());
  EXPECT_EQ(f.p_settings->pos(), QPoint(20, 200));
  // The Tag is the mode order read as one number, so the order 0, 1, 2 gives 012, which is 12.
  EXPECT_EQ(f.p_settings->Tag, 12);
  // The order becomes 0, 0, 2. A mode chosen twice is refused with the panel still open, and
  // closing it puts the second box back to 1.
  f.CBsecond->setCurrentIndex(0);
  f.BordOkClick();
  EXPECT_EQ(dialogs->lastMessage(), "Ivalid choice.");
  EXPECT_FALSE(f.p_settings->isHidden());
  f.BordCloseClick();
  EXPECT_TRUE(f.p_settings->isHidden());
  EXPECT_EQ(f.CBsecond->currentIndex(), 1);

  f.Image1ContextPopup();
  // With the second box still at 1 the order is now 2, 1, 0, hence the Tag 210.
  f.CBfirst->setCurrentIndex(2);
  f.CBthird->setCurrentIndex(0);
  f.sg_SF2->setItem(2, 1, new QTableWidgetItem("/fonts/a.sf2"));
  f.sg_SF2->setItem(6, 1, new QTableWidgetItem("/fonts/b.sf2"));
  f.BordOkClick();
  EXPECT_TRUE(f.p_settings->isHidden());
  EXPECT_EQ(f.p_settings->Tag, 210);
  // Each of the ten rows is written as its path followed by '^', empty rows included, so position
  // alone tells the row: two carets come before row 2, and row 6 follows the four that end rows 2
  // to 5.
  EXPECT_EQ(f.state().SoundFontList, "^^/fonts/a.sf2^^^^/fonts/b.sf2^^^^");
  closeForm();
  EXPECT_EQ(settingsLines().value(9), "210");
  EXPECT_EQ(settingsLines().value(7), "^^/fonts/a.sf2^^^^/fonts/b.sf2^^^^");
}

TEST_F(PlayerTest, TheStationNumberIsCheckedAndDefaultsToOne) {
  TFormMyLirano& f = start();
  // Each answer is queued before the call that consumes it. 31 is refused with a message while 30
  // is accepted, text that is no number gives 1, and an answer without a value gives no station.
  dialogs->inputAnswers.push_back(QString("31"));
  EXPECT_FALSE(f.AskStationNumber().has_value());
  EXPECT_EQ(dialogs->lastMessage(), "Invalid Input!");
  ASSERT_FALSE(dialogs->inputPrompts.empty());
  EXPECT_EQ(dialogs->inputPrompts.back(), "Enter number of radio station button");
  dialogs->inputAnswers.push_back(QString("abc"));
  EXPECT_EQ(f.AskStationNumber(), 1);
  dialogs->inputAnswers.push_back(QString("30"));
  EXPECT_EQ(f.AskStationNumber(), 30);
  dialogs->inputAnswers.push_back(std::nullopt);
  EXPECT_FALSE(f.AskStationNumber().has_value());
}

TEST_F(PlayerTest, KeysMoveTheVolumeAndAreSwallowedUnlessSomethingTakesThem) {
  TFormMyLirano& f = start();
  f.TrackBar1->setValue(30);
  typeKey(f, '+');
  // '=' counts as '+', so the volume goes from 30 to 32 in two steps.
  typeKey(f, '=');
  EXPECT_EQ(f.TrackBar1->value(), 32);
  typeKey(f, '-');
  EXPECT_EQ(f.TrackBar1->value(), 31);
  EXPECT_EQ(f.Label16->caption(), "-29 dB");
  // An arrow has a key code but no text, so typeKey cannot make it. A true result means the form
  // kept the key; false lets it travel on to the focused control.
  QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  EXPECT_TRUE(f.FormKeyDown(arrow)) << "swallowed";
  f.Label23ContextPopup();
  EXPECT_FALSE(f.p_EQ->isHidden());
  EXPECT_FALSE(f.FormKeyDown(arrow)) << "the equalizer's sliders take arrows";
}

TEST_F(PlayerTest, CaptionChangesReachTheOnScreenDisplayAndItGoesAfterTwentySeconds) {
  TFormMyLirano& f = start();
  // This tick runs with the starting caption, so the next one has a change to notice. The timer's
  // handler is called by hand and no real time passes.
  f.Timer2Timer();
  f.SetCaption("Play something");
  f.Timer2Timer();
  ASSERT_NE(f.OsdWindow, nullptr);
  EXPECT_EQ(f.OsdWindow->text(), "Play something");
  EXPECT_EQ(f.TrayIcon1->toolTip(), "Play something");
  // 200 ticks stand for the twenty seconds. OsdWindow is null afterwards, so a pointer to it must
  // not be kept across ticks.
  for (int tick = 0; tick < 200; ++tick) f.Timer2Timer();
  EXPECT_EQ(f.OsdWindow, nullptr);
}

TEST_F(PlayerTest, WebSearchEncodesTheCaptionAsAFormValue) {
  TFormMyLirano& f = start();
  // Spaces become '+', letters outside ASCII their UTF-8 bytes (ö is %C3%B6), and '&' becomes %26,
  // as a bare one would end the q value.
  EXPECT_EQ(f.WebSearchUrl("Play Björk - Jóga & more").toEncoded(),
            "https://www.google.com/search?q=Play+Bj%C3%B6rk+-+J%C3%B3ga+%26+more&sitesearch=");
  QMenu* menu = f.PUM1;
  QStringList items;
  for (QAction* action : menu->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Pause", "Play", "Stop", "Search with Soniqa", "Search Caption in Google",
                                "Copy Caption ot Clipboard", "Restore Lirano", "Help", "Close Lirano", "Cancel Operation"}));
  emit f.PUM1->aboutToShow();
  EXPECT_TRUE(f.SearchWithSoniqa->isEnabled()) << "live while no companion window exists";
  closeForm();
  // The host is taken while the form starts: the variable is already unset when the address is
  // built, yet its value is used.
  setenv("LIRANO_SEARCH_HOST", "search.example:8080", 1);
  TFormMyLirano& other = start();
  unsetenv("LIRANO_SEARCH_HOST");
  EXPECT_EQ(other.WebSearchUrl("a b").toEncoded(), "https://search.example:8080/search?q=a+b&sitesearch=");
}

TEST_F(PlayerTest, RollUpKeepsTheClientHeightInTheFormsTag) {
  TFormMyLirano& f = start();
  const int height = f.client->height();
  f.WMNCLButtonDblClk();
  // The Tag holds the height to return to, and the second double click restores exactly that.
  EXPECT_EQ(f.Tag, height);
  // The window system may keep a few pixels of a top-level window; the list area is gone either way.
  EXPECT_LT(f.client->height(), f.ListBox1->y());
  f.WMNCLButtonDblClk();
  EXPECT_EQ(f.client->height(), height);
}

TEST_F(PlayerTest, AModeSwitchForgetsTheListsPathsAndItsRollUp) {
  const QString a = wave("m/a.wav");
  const QString b = wave("other/b.wav");
  TFormMyLirano& f = start({a});
  f.show();
  // A playing track would make the form refuse the mode switches below.
  f.ButtonStopClick();
  f.WMNCLButtonDblClk();  // rolled up
  for (int i = 0; i < 3; ++i) typeKey(f, 'm');  // round to Audio Files again
  ASSERT_EQ(f.state().CurrentMode, 0);
  QApplication::processEvents();
  EXPECT_FALSE(f.chb_decodeAll->isHidden()) << "All Tracks belongs to Audio Files mode too";
  EXPECT_TRUE(f.state().TrackPaths.isEmpty()) << "no stale path behind an empty list";
  EXPECT_GT(f.client->height(), f.ListBox1->y()) << "the new layout is not rolled up";
  const int height = f.client->height();
  f.WMNCLButtonDblClk();
  // The Tag equals the height just measured only if this click saved it afresh; a leftover
  // rolled-up state would have restored the old height instead.
  EXPECT_EQ(f.Tag, height) << "the next double click rolls up, not down";
  f.WMNCLButtonDblClk();

  dialogs->openAnswers.push_back({b});
  f.BLockUnlockClick();
  EXPECT_EQ(f.state().TrackPaths, QStringList{b});
  f.ListBox1->setCurrentRow(0);
  // Row 0 of the list must match entry 0 of TrackPaths; a path left from before the switch would
  // play a.wav here.
  f.ButtonPlayClick();
  EXPECT_EQ(f.Caption(), "Play b.wav");
}

TEST_F(PlayerTest, ReportsFromOtherThreadsArriveAsPlainTextAndOldOnesAreDropped) {
  TFormMyLirano& f = start();
  // The old number is read before a new one is issued, so a report carrying it counts as outdated.
  // The caption report below passes no number and still arrives.
  const quint64 old = f.InfoGeneration();
  const quint64 current = f.NewInfoGeneration();
  std::thread worker([&f, old, current] {
    f.PlayerInfoMessage(lirano::shell::InfoRadioTitle, 0, "from an old stream", old);
    f.PlayerInfoMessage(lirano::shell::InfoRadioTitle, 0, "<b>Artist</b> & <i>Title</i>", current);
    f.PlayerInfoMessage(lirano::shell::InfoCaption, 0, "<h1>caption</h1>");
  });
  // Joining first means all three reports have been sent, so an empty label shows that they wait
  // for the event loop.
  worker.join();
  EXPECT_TRUE(f.Label4->caption().isEmpty()) << "nothing reaches a control before the UI thread runs";
  // The caption is sent last, so waiting for it relies on reports arriving in the order they were
  // sent; only then is the title read.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Caption() == "<h1>caption</h1>"; }, 2000));
  EXPECT_EQ(f.Label4->text(), "<b>Artist</b> & <i>Title</i>");
  EXPECT_EQ(f.Label4->textFormat(), Qt::PlainText);
  EXPECT_TRUE(f.TrayIcon1->toolTip().contains("&lt;h1&gt;")) << "the tray hint shows the caption as text";
}

}  // namespace
