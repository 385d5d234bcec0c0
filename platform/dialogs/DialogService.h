// The one place through which the player shows message boxes and dialogs. The real service shows Qt
// dialogs; tests install a service that answers without a person (tests/support/ScriptedDialogs.h).
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace platform::dialogs {

enum class MessageIcon { None, Information, Warning, Error, Question };

// The button sets of the classic message box and the button that was pressed.
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MessageResult { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct MessageRequest {
  QString caption;
  QString text;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
};

struct FileRequest {
  QString title;
  QString folder;       // initial folder
  QString fileName;     // initial file name
  QString filter;       // "Name (*.a *.b);;Other (*.c)"
  int filterIndex = 0;  // zero-based
  bool multiple = false;
};

class DialogService {
 public:
  virtual ~DialogService() = default;

  virtual MessageResult message(QWidget* parent, const MessageRequest& request) = 0;

  // One-line text entry; true on "Ok" with `text` replaced, false on "Cancel" with `text` unchanged.
  virtual bool inputText(const QString& caption, const QString& prompt, bool masked, QString& text) = 0;

  // Folder picker; true with `folder` set when a folder was chosen.
  virtual bool browseFolder(const QString& title, QString& folder) = 0;

  // File dialogs; an empty list / empty text when cancelled.
  virtual QStringList openFiles(QWidget* parent, const FileRequest& request) = 0;
  virtual QString saveFile(QWidget* parent, const FileRequest& request) = 0;

  // The service every caller uses. The Qt one until another is installed.
  static DialogService& instance();
  // Installs a service and returns the previous one (tests restore it).
  static std::unique_ptr<DialogService> install(std::unique_ptr<DialogService> service);
};

// Shorthands for the common boxes.
MessageResult showMessage(const QString& text, MessageIcon icon = MessageIcon::Information,
                          MessageButtons buttons = MessageButtons::Ok, const QString& caption = QString(),
                          QWidget* parent = nullptr);

// The real service: Qt dialogs.
class QtDialogService final : public DialogService {
 public:
  MessageResult message(QWidget* parent, const MessageRequest& request) override;
  bool inputText(const QString& caption, const QString& prompt, bool masked, QString& text) override;
  bool browseFolder(const QString& title, QString& folder) override;
  QStringList openFiles(QWidget* parent, const FileRequest& request) override;
  QString saveFile(QWidget* parent, const FileRequest& request) override;
};

}  // namespace platform::dialogs
