// Keys as the user presses them: real key events delivered to the focused control, through the
// application's event filter and the parents a key travels up. Every edit and grid cell takes typing;
// elsewhere a key acts once, whatever panel is open.
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "tests/player/PlayerFixture.h"

namespace {

class Keys : public playertest::PlayerTest {
 protected:
  TFormMyLirano& startShown(const QStringList& arguments = {}) {
    TFormMyLirano& f = start(arguments);
    f.show();
    f.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
    return f;
  }
  void openTab(TFormMyLirano& f, const QString& name) {
    f.Image1ContextPopup();
    for (int tab = 0; tab < f.PageControl1->count(); ++tab)
      if (f.PageControl1->tabText(tab) == name) f.PageControl1->setCurrentIndex(tab);
  }
};

TEST_F(Keys, EveryEditOfTheSettingsPanelTakesTyping) {
  TFormMyLirano& f = startShown();
  openTab(f, "CDDB");
  const int volume = f.TrackBar1->value();
  for (QLineEdit* edit : {f.edt_proxy, f.edt_port, f.edt_proxyuser, f.edt_proxypass}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    edit->setFocus();
    QTest::keyClicks(edit, "mps +-=1");
    EXPECT_EQ(edit->text(), "mps +-=1");
  }
  EXPECT_EQ(f.TrackBar1->value(), volume) << "no key reached the form's commands";
  EXPECT_EQ(f.state().CurrentMode, 0) << "'m' switched no mode";
}

TEST_F(Keys, SoundFontCellsTakeTyping) {
  TFormMyLirano& f = startShown();
  openTab(f, "Audio");
  f.sg_SF2->setFocus();
  f.sg_SF2->setCurrentCell(3, 1);
  // The first key opens the cell's editor, which has the focus for the rest, as it would for a user.
  for (const QChar c : QString("/fonts/m.sf2")) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QApplication::processEvents();  // the grid takes the edited text once the editor has seen the key
  ASSERT_NE(f.sg_SF2->item(3, 1), nullptr);
  EXPECT_EQ(f.sg_SF2->item(3, 1)->text(), "/fonts/m.sf2");
  EXPECT_EQ(f.state().CurrentMode, 0);
  f.BordOkClick();
  EXPECT_EQ(f.state().SoundFontList, "^^^/fonts/m.sf2^^^^^^^");
}

TEST_F(Keys, AKeyActsOnceWithTheEqualizerOrTagPanelOpen) {
  for (const char* name : {"m/a.wav", "m/b.wav", "m/c.wav", "m/d.wav", "m/e.wav"}) wave(name, 2);
  TFormMyLirano& f = startShown({app() + "m/a.wav"});
  ASSERT_EQ(f.state().CurrentTrack, 0);

  f.Label23ContextPopup();  // the equalizer panel, its first slider focused
  ASSERT_FALSE(f.p_EQ->isHidden());
  QTest::keyClick(f.EqSliders[0], 'n');
  EXPECT_EQ(f.state().CurrentTrack, 1);
  QTest::keyClick(f.EqSliders[0], ' ');
  EXPECT_TRUE(f.state().Paused);
  QTest::keyClick(f.EqSliders[0], ' ');
  EXPECT_FALSE(f.state().Paused);
  const int band = f.EqSliders[0]->value();
  QTest::keyClick(f.EqSliders[0], Qt::Key_Up);
  EXPECT_NE(f.EqSliders[0]->value(), band) << "arrows move the equalizer's sliders";
  f.p_EQ->hide();

  f.state().ContextIndex = 0;
  f.ReadID3infoClick();
  ASSERT_FALSE(f.p_ID3info->isHidden());
  f.TagFields[1]->setFocus();
  QTest::keyClick(f.TagFields[1], 'n');
  EXPECT_EQ(f.state().CurrentTrack, 2);
  f.btn_ID3infoClose->click();

  f.ButtonNext->setFocus();
  QTest::keyClick(f.ButtonNext, 'n');
  EXPECT_EQ(f.state().CurrentTrack, 3);
  QTest::keyClick(QApplication::focusWidget(), 'b');
  EXPECT_EQ(f.state().CurrentTrack, 2);
}

}  // namespace
