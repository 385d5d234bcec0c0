// A dialog service that answers without a person: every request is recorded, answers come from queues
// the test fills. A message box with no queued answer gets Ok (or Yes); an input or folder request with
// no queued answer is cancelled.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "platform/dialogs/DialogService.h"

namespace testenv {

// Stands in for the user: a test fills the answer queues before the code under test runs and reads
// the recorded requests afterwards. Each call takes one answer from the front of its own queue, so
// answers must be queued in the order the dialogs will come up.
class ScriptedDialogs final : public platform::dialogs::DialogService {
 public:
  using MessageResult = platform::dialogs::MessageResult;

  std::vector<platform::dialogs::MessageRequest> messages;
  std::deque<MessageResult> messageAnswers;
  std::deque<std::optional<QString>> inputAnswers;   // nullopt = Cancel
  std::deque<std::optional<QString>> folderAnswers;  // nullopt = Cancel
  std::deque<QStringList> openAnswers;
  std::deque<QString> saveAnswers;
  std::vector<platform::dialogs::FileRequest> fileRequests;
  std::vector<QString> inputPrompts;

  MessageResult message(QWidget*, const platform::dialogs::MessageRequest& request) override {
    messages.push_back(request);
    if (!messageAnswers.empty()) {
      MessageResult answer = messageAnswers.front();
      messageAnswers.pop_front();
      return answer;
    }
    using platform::dialogs::MessageButtons;
    // The affirmative default lets the code under test go ahead, so a test for a refusal has to
    // queue that answer itself.
    return request.buttons == MessageButtons::YesNo || request.buttons == MessageButtons::YesNoCancel
               ? MessageResult::Yes
               : MessageResult::Ok;
  }
  bool inputText(const QString&, const QString& prompt, bool, QString& text) override {
    inputPrompts.push_back(prompt);
    return take(inputAnswers, text);
  }
  bool browseFolder(const QString&, QString& folder) override { return take(folderAnswers, folder); }
  QStringList openFiles(QWidget*, const platform::dialogs::FileRequest& request) override {
    // openFiles and saveFile share this list, so it holds their requests in the order they were
    // made.
    fileRequests.push_back(request);
    if (openAnswers.empty()) return {};
    QStringList answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
  }
  QString saveFile(QWidget*, const platform::dialogs::FileRequest& request) override {
    fileRequests.push_back(request);
    if (saveAnswers.empty()) return {};
    QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }

  QString lastMessage() const { return messages.empty() ? QString() : messages.back().text; }

 private:
  // False for both an empty queue and a queued nullopt, with value left as it was; the nullopt is
  // used up. With "a" and nullopt queued, the first call gives "a", the second and third both
  // report a cancel.
  static bool take(std::deque<std::optional<QString>>& answers, QString& value) {
    if (answers.empty()) return false;
    std::optional<QString> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    value = *answer;
    return true;
  }
};

// Installs a ScriptedDialogs for the life of the guard.
class ScriptedDialogsGuard {
 public:
  ScriptedDialogsGuard() {
    auto owned = std::make_unique<ScriptedDialogs>();
    // The raw pointer is taken before the move, which leaves owned null.
    dialogs_ = owned.get();
    previous_ = platform::dialogs::DialogService::install(std::move(owned));
  }
  // Puts back the service that was there before, so nested guards must end in reverse order of
  // their creation.
  ~ScriptedDialogsGuard() { platform::dialogs::DialogService::install(std::move(previous_)); }
  ScriptedDialogs& operator*() { return *dialogs_; }
  ScriptedDialogs* operator->() { return dialogs_; }

 private:
  ScriptedDialogs* dialogs_;
  std::unique_ptr<platform::dialogs::DialogService> previous_;
};

}  // namespace testenv
