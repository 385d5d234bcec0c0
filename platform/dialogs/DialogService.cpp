/*
 * Keeps the program's current dialog service and implements the Qt one. showMessage() packs its
 * arguments into a request and hands it to whichever service is installed at that moment; the Qt
 * service translates the request into a Qt dialog, blocks in exec() and translates the outcome
 * back. The file and folder pickers follow the same path without the enum mapping. The only shared
 * state is the pointer behind current(), which install() swaps and does not leave null.
 */
#include "platform/dialogs/DialogService.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "platform/dialogs/InputTextDialog.h"

namespace platform::dialogs {

namespace {

// Built on first use, so a caller needs no set-up step. The owning pointer itself is returned by
// reference because install() has to replace it.
std::unique_ptr<DialogService>& current() {
  static std::unique_ptr<DialogService> service = std::make_unique<QtDialogService>();
  return service;
}

QMessageBox::Icon qtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
  }
  // Reached for None, and for a value outside the enumeration.
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// Closing a box makes Qt report its escape button, so a box with Ok alone yields Ok even then.
// Whatever is not listed counts as Cancel.
MessageResult resultOf(int button) {
  switch (button) {
    case QMessageBox::Ok: return MessageResult::Ok;
    case QMessageBox::Yes: return MessageResult::Yes;
    case QMessageBox::No: return MessageResult::No;
    case QMessageBox::Retry: return MessageResult::Retry;
    case QMessageBox::Abort: return MessageResult::Abort;
    case QMessageBox::Ignore: return MessageResult::Ignore;
    default: return MessageResult::Cancel;
  }
}

QString defaultCaption() {
  const QString name = QApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Lirano") : name;
}

}  // namespace

// The reference lasts only as long as the installed service does: fetch it for each call instead
// of keeping it across an install().
DialogService& DialogService::instance() { return *current(); }

std::unique_ptr<DialogService> DialogService::install(std::unique_ptr<DialogService> service) {
  // The old service is moved out first, since the assignment below would otherwise destroy it. The
  // caller now owns it.
  std::unique_ptr<DialogService> previous = std::move(current());
  // Installing null brings back a fresh Qt service, so instance() has something to dereference.
  current() = service ? std::move(service) : std::make_unique<QtDialogService>();
  return previous;
}

MessageResult showMessage(const QString& text, MessageIcon icon, MessageButtons buttons, const QString& caption,
                          QWidget* parent) {
  // The values follow the order in which MessageRequest declares its fields.
  MessageRequest request{caption.isEmpty() ? defaultCaption() : caption, text, icon, buttons};
  return DialogService::instance().message(parent, request);
}

MessageResult QtDialogService::message(QWidget* parent, const MessageRequest& request) {
  QMessageBox box(qtIcon(request.icon), request.caption, request.text, qtButtons(request.buttons), parent);
  return resultOf(box.exec());
}

bool QtDialogService::inputText(const QString& caption, const QString& prompt, bool masked, QString& text) {
  InputTextDialog dialog(caption, prompt, masked, text, QApplication::activeWindow());
  dialog.raise();
  dialog.activateWindow();
  if (dialog.exec() != QDialog::Accepted) return false;
  text = dialog.text();
  return true;
}

bool QtDialogService::browseFolder(const QString& title, QString& folder) {
  // A folder that no longer exists is dropped here, and Qt chooses where the picker opens.
  const QString start = QDir(folder).exists() && !folder.isEmpty() ? folder : QString();
  // Application-modal: the program's other windows are disabled while the picker is open.
  const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, start,
                                                           QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  folder = chosen;
  return true;
}

QStringList QtDialogService::openFiles(QWidget* parent, const FileRequest& request) {
  QFileDialog dialog(parent, request.title, request.folder, request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // With "A (*.a);;B (*.b)" the list has two entries and index 1 preselects B; an index of 2 or -1
  // fails the range check and leaves Qt's own choice.
  const QStringList filters = request.filter.split(";;");
  if (request.filterIndex >= 0 && request.filterIndex < filters.size()) dialog.selectNameFilter(filters[request.filterIndex]);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString QtDialogService::saveFile(QWidget* parent, const FileRequest& request) {
  // No file mode is set: Qt's default accepts a name that does not exist yet, which saving needs.
  QFileDialog dialog(parent, request.title, request.folder, request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  const QStringList filters = request.filter.split(";;");
  if (request.filterIndex >= 0 && request.filterIndex < filters.size()) dialog.selectNameFilter(filters[request.filterIndex]);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  // The second test keeps first() from being called on an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace platform::dialogs
