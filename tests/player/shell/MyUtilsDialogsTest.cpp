// The input dialog and the folder picker, through the real Qt dialogs and through the dialog service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "platform/dialogs/InputTextDialog.h"
#include "platform/vcl/ListBox.h"
#include "player/shell/MyUtils.h"

namespace {

class DialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
    // The application is made only when the process has none, and it is left alive for suites that
    // run later.
    static int argc = 1;
    static char name[] = "dialogs-test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // Runs `action` on the dialog once it is shown.
  static void whenDialogShows(std::function<void(platform::dialogs::InputTextDialog*)> action) {
    // InputText does not return until its dialog closes, so the action has to be queued before the
    // call. The zero timer fires once the dialog's event loop runs, and the lambda holds its own
    // copy of the action because this helper has returned by then.
    QTimer::singleShot(0, [action] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<platform::dialogs::InputTextDialog*>(widget); dialog && dialog->isVisible()) {
          action(dialog);
          return;
        }
      }
      ADD_FAILURE() << "no input dialog is shown";
    });
  }
};

TEST_F(DialogsTest, InputTextReturnsTheTypedTextOnOk) {
  QString text = "old";
  whenDialogShows([](platform::dialogs::InputTextDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Station");
    EXPECT_TRUE(dialog->edit()->hasSelectedText());  // the given text comes selected, so typing replaces it
    // Were the selection missing, the keys would add to the old text and the result would not be
    // plain "12".
    QTest::keyClicks(dialog->edit(), "12");
    dialog->okButton()->click();
  });
  EXPECT_TRUE(MyUtils::InputText("Station", "Station number:", false, text));
  EXPECT_EQ(text, "12");
}

TEST_F(DialogsTest, CancelLeavesTheTextAloneAndMaskedShowsStars) {
  QString text = "secret";
  whenDialogShows([](platform::dialogs::InputTextDialog* dialog) {
    EXPECT_EQ(dialog->edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->edit()->maxLength(), 255);
    // The five keys replace the selected six-letter text, which gives five stars. Appending would
    // show eleven.
    QTest::keyClicks(dialog->edit(), "typed");
    EXPECT_EQ(dialog->edit()->displayText(), "*****");
    dialog->cancelButton()->click();
  });
  EXPECT_FALSE(MyUtils::InputText("Password", "Proxy password:", true, text));
  EXPECT_EQ(text, "secret");
}

TEST_F(DialogsTest, EscapeCancels) {
  QString text = "kept";
  whenDialogShows([](platform::dialogs::InputTextDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  EXPECT_FALSE(MyUtils::InputText("Caption", "Prompt", false, text));
  EXPECT_EQ(text, "kept");
}

TEST_F(DialogsTest, BrowseFolderEmptiesAFolderThatDoesNotExist) {
  testenv::ScriptedDialogsGuard dialogs;
  testenv::TempDir dir;
  QString folder = "/no/such/folder";
  // An empty answer stands for a cancelled picker. The call returns false, yet the folder passed
  // in is still cleared because it does not exist.
  dialogs->folderAnswers.push_back(std::nullopt);
  EXPECT_FALSE(MyUtils::BrowseFolder("Record to", folder));
  EXPECT_TRUE(folder.isEmpty());

  folder = QString::fromStdString(dir.str());
  // The answer names a folder that nobody created, so the chosen path is handed back without
  // having to exist.
  dialogs->folderAnswers.push_back(QString::fromStdString(dir.str()) + "/chosen");
  EXPECT_TRUE(MyUtils::BrowseFolder("Record to", folder));
  EXPECT_EQ(folder, QString::fromStdString(dir.str()) + "/chosen");
}

TEST_F(DialogsTest, FitListWidthSetsTheWidestLinePlusTen) {
  platform::vcl::ListBox list;
  list.resize(100, 100);
  list.addItems({"short", "a much longer line of the list box", "mid line"});
  MyUtils::FitListWidth(&list);
  // The text is measured in the list's own font, since the extent depends on it and a fixed number
  // would fail on another machine.
  const int widest = QFontMetrics(list.font()).horizontalAdvance("a much longer line of the list box");
  EXPECT_EQ(list.horizontalExtent(), widest + 10);
}

}  // namespace
