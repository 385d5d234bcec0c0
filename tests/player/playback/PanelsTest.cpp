// The SoundFont grid of the settings panel (a font chosen by double click, a row emptied from its
// pop-up, the row under the pointer of a scrolled grid) and the tag panel of the list's pop-up menu.
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTableWidget>

#include "tests/player/PlayerFixture.h"

namespace {

using playertest::PlayerTest;

// The tests drive the panels as a user would, with mouse and pop-up events on the grid, while
// queued answers stand for the dialogs. The font test fills cells, cancels, refuses and confirms a
// deletion, then presses OK, which turns the grid into one text in the form's state. The tag test
// opens the pop-up on a line that is not playing and compares the stream before and after. Answers
// have to be queued before the event that opens their dialog, and cell positions are taken after
// scrolling, since they are relative to the visible part.
QTableWidgetItem* cell(TFormMyLirano& f, int row) { return f.sg_SF2->item(row, 1); }

TEST_F(PlayerTest, SoundFontsAreChosenByDoubleClickAndClearedFromTheRowUnderThePointer) {
  TFormMyLirano& f = start();
  f.Image1ContextPopup();
  f.PageControl1->setCurrentIndex(1);
  // The form has to be shown with the grid's page in front before the cell positions below can be
  // used for mouse events.
  f.show();
  QWidget* viewport = f.sg_SF2->viewport();
  const QPoint row2 = f.sg_SF2->visualRect(f.sg_SF2->model()->index(2, 1)).center();

  // The detour through ".." must be gone from the stored path.
  dialogs->openAnswers.push_back({app() + "fonts/../fonts/piano.sf2pack"});
  // An item view takes a double click only for the cell that was pressed last, so a single click
  // on the same cell goes first.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, row2);
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row2);
  ASSERT_NE(cell(f, 2), nullptr);
  ASSERT_FALSE(dialogs->fileRequests.empty());
  EXPECT_EQ(cell(f, 2)->text(), app() + "fonts/piano.sf2pack");
  const auto& request = dialogs->fileRequests.back();
  EXPECT_EQ(request.title, "Open Sound Font File");
  // The cell was still empty, so the dialog starts in the SF2 folder; once a cell holds a font,
  // that font is offered as the file name.
  EXPECT_EQ(request.folder, app() + "SF2");
  EXPECT_TRUE(request.filter.contains("*.sf2 *.sf2pack")) << request.filter.toStdString();

  dialogs->openAnswers.push_back({});  // cancelled
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, row2);
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row2);
  EXPECT_EQ(cell(f, 2)->text(), app() + "fonts/piano.sf2pack") << "a cancelled dialog leaves the cell";
  EXPECT_EQ(dialogs->fileRequests.back().fileName, app() + "fonts/piano.sf2pack");

  // Fill the last row, scroll down, and clear it through its pop-up: the row under the pointer goes.
  f.sg_SF2->setItem(9, 1, new QTableWidgetItem("/f/last.sf2"));
  f.sg_SF2->scrollToBottom();
  // Row 9 has another position after the scroll, so its centre is worked out only now. A handler
  // that ignored the scrolling would pick a different row.
  const QPoint row9 = f.sg_SF2->visualRect(f.sg_SF2->model()->index(9, 1)).center();
  dialogs->messageAnswers.push_back(platform::dialogs::MessageResult::No);
  QContextMenuEvent no(QContextMenuEvent::Mouse, row9, viewport->mapToGlobal(row9));
  QApplication::sendEvent(viewport, &no);
  EXPECT_EQ(dialogs->lastMessage(), "Do you really want to delete \"/f/last.sf2\" Sound Fount?");
  EXPECT_EQ(cell(f, 9)->text(), "/f/last.sf2");
  dialogs->messageAnswers.push_back(platform::dialogs::MessageResult::Yes);
  QContextMenuEvent yes(QContextMenuEvent::Mouse, row9, viewport->mapToGlobal(row9));
  QApplication::sendEvent(viewport, &yes);
  EXPECT_EQ(cell(f, 9)->text(), "");
  EXPECT_EQ(cell(f, 2)->text(), app() + "fonts/piano.sf2pack");
  f.BordOkClick();
  // Each of the ten rows ends with ^, empty or not, so a font keeps its row: two marks for rows 0
  // and 1, the font with its own mark, then seven for rows 3 to 9.
  EXPECT_EQ(f.state().SoundFontList, "^^" + app() + "fonts/piano.sf2pack^^^^^^^^");
}

TEST_F(PlayerTest, TheTagPanelShowsTheRightClickedFilesTagsWithoutDisturbingPlayback) {
  const QString plain = wave("m/a plain.wav", 3);
  const QString source = wave("m/source.wav", 1);
  // The names begin with a and b so that the sorted list puts the tagged file in row 1, below the
  // playing one.
  const QString tagged = app() + "m/b tagged.mp3";
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", source, "-metadata", "title=Jóga",
                                         "-metadata", "artist=Björk", "-metadata", "album=Homogenic", "-metadata",
                                         "track=3", "-metadata", "genre=Pop", "-metadata", "date=1997", "-metadata",
                                         "comment=<b>not bold</b>", tagged}),
            0);
  // Opening a file lists its whole folder, so the untagged source would otherwise appear as a
  // third line.
  QFile::remove(source);
  TFormMyLirano& f = start({plain});
  ASSERT_EQ(f.state().TrackPaths, (QStringList{plain, tagged}));
  // The handle and the position are kept to show later that reading tags neither reopened nor
  // rewound the playing stream.
  const HSTREAM playing = f.state().FileStream;
  const QWORD before = BASS_ChannelGetPosition(playing, BASS_POS_BYTE);

  f.ListBox1ContextPopup(f.ListBox1->visualItemRect(f.ListBox1->item(1)).center());
  ASSERT_TRUE(f.PM1->isVisible());
  f.ReadID3info->trigger();
  // Triggering the action from code leaves the pop-up open, so it is closed by hand.
  f.PM1->hide();
  ASSERT_FALSE(f.p_ID3info->isHidden());
  QStringList shown;
  for (QLineEdit* field : f.TagFields) shown << field->text();
  // The fields hold track number, title, artist, album, genre, year and comment, in that order.
  // The comment's tags must come back as plain characters.
  EXPECT_EQ(shown, (QStringList{"3", "Jóga", "Björk", "Homogenic", "Pop", "1997", "<b>not bold</b>"}));
  for (QLineEdit* field : f.TagFields) EXPECT_TRUE(field->isReadOnly());
  EXPECT_EQ(f.state().FileStream, playing);
  EXPECT_EQ(BASS_ChannelIsActive(playing), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  EXPECT_GE(BASS_ChannelGetPosition(playing, BASS_POS_BYTE), before);

  // The panel is still open with the other file's tags, so this also shows that old values are
  // cleared.
  f.ListBox1ContextPopup(f.ListBox1->visualItemRect(f.ListBox1->item(0)).center());
  f.ReadID3info->trigger();
  f.PM1->hide();
  for (QLineEdit* field : f.TagFields) EXPECT_EQ(field->text(), "") << "a file without tags shows empty fields";
  QTest::mouseClick(f.btn_ID3infoClose, Qt::LeftButton);
  EXPECT_TRUE(f.p_ID3info->isHidden());
}

}  // namespace
