// Dialogs built from a template, their commands and combo boxes, and popup menus.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "QtApp.h"
#include "platform/winsys/ComboBox.h"
#include "platform/winsys/PopupMenu.h"
#include "platform/winsys/WindowEvents.h"

namespace platform::winsys {
namespace {

// Each dialog test builds the same small settings dialog from a template, binds its two controls
// to command codes, and drives the widgets with simulated clicks and keys. What the handler
// records in `commands` is then compared, in order, with what the input should have raised. The
// combo box wrapper is tested on a bare control of its own. The menu tests queue their input
// before calling `track`, because that call returns only after the menu has closed.
const CommandCode kInput = commandCode("INPU");
const CommandCode kConfigure = commandCode("CONF");

// Positions are in dialog units: left, top, width, height. The combo box spans 54 to 189 and the
// button starts at 195, so the button stays right of the box whatever the font scales them to.
DialogTemplate settingsLike() {
  DialogTemplate t;
  t.caption = "Soniqa Settings";
  t.width = 252, t.height = 49;
  t.controls = {
      {1001, DialogControl::Kind::ComboBox, "", 54, 16, 135, 93},
      {-1, DialogControl::Kind::StaticText, "Input Device:", 7, 18, 44, 8},
      {1002, DialogControl::Kind::PushButton, "Configure...", 195, 15, 50, 14},
  };
  return t;
}

// Hides itself on "clos", as a settings dialog does.
class HidingDialog : public WindowEvents {
 public:
  // Returning true for the close command marks it as handled, which keeps the window alive after
  // it has been hidden.
  bool onCommand(CommandCode code, int32_t argument) override {
    EXPECT_EQ(argument, 0);
    commands.push_back(code);
    if (code == kCloseCommand) show(false);
    return code == kCloseCommand || code == kInput || code == kConfigure;
  }
  std::vector<CommandCode> commands;
};

class Dialogs : public ::testing::Test {
 protected:
  // The application has to exist before any widget is made. `createDialog` gives 0 on success, and
  // the controls 1001 and 1002 are bound once they exist.
  void SetUp() override {
    winsystest::app();
    ASSERT_EQ(dialog_.createDialog(settingsLike(), nullptr), 0);
    dialog_.bindCommand(1001, kInput);
    dialog_.bindCommand(1002, kConfigure);
    dialog_.show(true);
  }
  HidingDialog dialog_;
};

TEST_F(Dialogs, ControlsAreBuiltFromTheTemplate) {
  EXPECT_TRUE(qobject_cast<QComboBox*>(dialog_.dialogItem(1001)));
  auto* button = qobject_cast<QPushButton*>(dialog_.dialogItem(1002));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), "Configure...");
  EXPECT_EQ(dialog_.dialogItem(-1), nullptr) << "an unnamed control cannot be addressed";
  EXPECT_EQ(dialog_.nativeWindow()->title(), "Soniqa Settings");
  // dialog units grow with the font: the button sits right of the combo box, both inside
  QWidget* box = dialog_.dialogItem(1001);
  EXPECT_GT(button->geometry().left(), box->geometry().right());
  EXPECT_LE(button->geometry().right(), dialog_.clientRect().right);
  // An object owns one window at a time: with a dialog present, both ways of creating are refused.
  EXPECT_EQ(dialog_.createDialog(settingsLike(), nullptr), kAlreadyHasWindow);
  EXPECT_EQ(dialog_.create({0, 0, 10, 10}, 0), kAlreadyHasWindow);
}

TEST_F(Dialogs, BoundControlsRaiseTheirCommands) {
  QTest::mouseClick(qobject_cast<QPushButton*>(dialog_.dialogItem(1002)), Qt::LeftButton);
  ComboBox box(dialog_.dialogItem(1001));
  box.add("Monitor of Null Output");
  box.add("Microphone");
  // Starting on row 0 makes the later Down key land on row 1, "Microphone". With nothing selected
  // it would not be clear which row the key reaches.
  box.select(0);
  EXPECT_EQ(dialog_.commands, (std::vector<CommandCode>{kConfigure})) << "changes made in code raise nothing";
  QTest::keyClick(dialog_.dialogItem(1001), Qt::Key_Down);
  EXPECT_EQ(dialog_.commands, (std::vector<CommandCode>{kConfigure, kInput}));
  EXPECT_EQ(box.text(-1), "Microphone");
}

TEST_F(Dialogs, EscapeAndTheCloseBoxSendCloseAndTheDialogLivesOn) {
  // The key goes to the button, not to the dialog itself, so this also shows that Escape works
  // while a child control receives the input.
  QTest::keyClick(dialog_.dialogItem(1002), Qt::Key_Escape);
  EXPECT_EQ(dialog_.commands, (std::vector<CommandCode>{kCloseCommand}));
  EXPECT_FALSE(dialog_.nativeWindow()->isVisible());
  EXPECT_TRUE(dialog_.hasWindow());
  // The handler hid the dialog on the first close, so it is shown again before the second way of
  // closing is tried.
  dialog_.show(true);
  dialog_.nativeWindow()->close();
  EXPECT_EQ(dialog_.commands.size(), 2u);
  EXPECT_EQ(dialog_.commands.back(), kCloseCommand);
  EXPECT_TRUE(dialog_.hasWindow());
}

TEST(ComboBoxWrapper, IndexesSelectionAndTexts) {
  winsystest::app();
  QComboBox control;
  ComboBox box(&control);
  EXPECT_EQ(box.count(), 0);
  EXPECT_EQ(box.text(-1), "") << "no selection gives the empty text";
  EXPECT_EQ(box.add("one"), 0);
  EXPECT_EQ(box.add("two"), 1);
  EXPECT_EQ(box.selection(), -1);
  EXPECT_EQ(box.text(-1), "");
  box.select(1);
  EXPECT_EQ(box.selection(), 1);
  EXPECT_EQ(box.text(-1), "two");
  EXPECT_EQ(box.text(0), "one");
  EXPECT_EQ(box.text(7), "");
  // With two entries, index 9 is out of range and clears the selection instead of leaving row 1
  // selected.
  box.select(9);
  EXPECT_EQ(box.selection(), -1);
  box.setEnabled(false);
  EXPECT_FALSE(control.isEnabled());
  box.clear();
  EXPECT_EQ(box.count(), 0);
  // A wrapper around no control stays usable: adding reports -1 and texts are empty.
  ComboBox inert(nullptr);
  EXPECT_EQ(inert.add("x"), -1);
  EXPECT_EQ(inert.text(-1), "");
}

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    winsystest::app();
    menu_ = std::make_unique<PopupMenu>();  // a menu needs the application first
    ASSERT_EQ(window_.create({40, 40, 240, 106}, 0x200), 0);
    window_.show(true);
    menu_->addItem("Visit Soniqa Website", commandCode("SWWW"));
    menu_->addItem("Settings...", commandCode("pref"));
    menu_->addSeparator();
    menu_->addItem("Close", commandCode("quit"));
  }
  // Acts on the menu once it is open, as the user would.
  void whenOpen(std::function<void(QMenu*)> act) {
    // The timer fires inside the event loop that `track` runs, possibly before the menu is
    // visible, hence the wait. `act` is captured by value because `whenOpen` has returned by then.
    QTimer::singleShot(0, [this, act] {
      ASSERT_TRUE(winsystest::waitFor([this] { return menu_->menu()->isVisible(); }));
      act(menu_->menu());
    });
  }
  WindowEvents window_;
  std::unique_ptr<PopupMenu> menu_;
};

TEST_F(Menus, TrackReturnsTheChosenCommand) {
  whenOpen([](QMenu* m) {
    // Index 1 is "Settings...". The separator counts as an action too, so "Close" would be index
    // 3.
    m->setActiveAction(m->actions().at(1));
    QTest::keyClick(m, Qt::Key_Return);
  });
  // The window's corner is at (40, 40), so the point (20, 30) becomes (60, 70) on the screen.
  EXPECT_EQ(menu_->track(window_, 20, 30), commandCode("pref"));
  EXPECT_EQ(menu_->menu()->pos(), QPoint(60, 70)) << "window-relative point moved to the screen";
}

TEST_F(Menus, DismissedMenuGivesZeroAndCaptureComesBack) {
  // Captured before the menu opens, so the last check can tell whether `track` restores it.
  window_.setCapture();
  whenOpen([](QMenu* m) { QTest::keyClick(m, Qt::Key_Escape); });
  EXPECT_EQ(menu_->track(window_, 5, 5), 0u);
  EXPECT_TRUE(window_.hasCapture()) << "the capture was taken again";
}

}  // namespace
}  // namespace platform::winsys
