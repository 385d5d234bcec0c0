/*
 * Runs song identifications behind the window and keeps the display in step with them. A find
 * command starts two tasks: one does the identification, the other animates dots behind the text
 * the first leaves in progressText_. A third task draws the waveform from start to shutdown.
 * Commands and tasks meet under UiLock; the identification and progress tasks look at their cancel
 * token again once they hold it, so a cancelled one cannot overwrite what its canceller has shown.
 * All tasks have to end before the capture source is closed or the window destroyed.
 */
#include "identifier/core/Controller.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "identifier/core/ResultLinks.h"
#include "identifier/skin/SkinImages.h"

namespace soniqa {

namespace {

constexpr const char* kReady1 = "Soniqa ready";
constexpr const char* kReady2 = "Click to identify song";
constexpr const char* kNoInput1 = "No sound input";
constexpr const char* kNoInput2 = "Check preferences";
constexpr const char* kLookingUp = "Looking up server";
constexpr const char* kPleaseWait = "Please wait";
constexpr const char* kContacting = "Contacting server";
constexpr const char* kIdentifying = "Identifying song";

}  // namespace

void WallTaskClock::sleep(int ms, CancelToken& token) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Short slices: a cancelled task must not keep shutdown waiting for a whole second.
  while (!token.isCancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
}

WindowPlacement readWindowPlacement(const std::string& settingsKey) {
  WindowPlacement placement;
  try {
    placement.origin = readPoint(settingsKey, kWindowOriginValue);
  } catch (const SettingsError&) {
    placement.origin = {IdentifierWindow::kDefaultX, IdentifierWindow::kDefaultY};
  }
  try {
    // Read and compared unsigned: a stored 0xFFFFFFFF fails the upper limit instead of passing as
    // a width of -1.
    const uint32_t width = readDword(settingsKey, kWindowWidthValue);
    // The width is used as stored: the player docks the window at its own width, narrower or wider
    // than the user may drag it. Only a width no window can have (none, or past what the window
    // system can size, as a damaged value would be) counts as unreadable.
    placement.width = width >= 1 && width <= uint32_t(IdentifierWindow::kLargestWidth) ? int32_t(width)
                                                                                     : IdentifierWindow::kMinWidth;
  } catch (const SettingsError&) {
    placement.width = IdentifierWindow::kMinWidth;
  }
  return placement;
}

bool saveWindowPlacement(const std::string& settingsKey, const WindowPlacement& placement) {
  try {
    writePoint(settingsKey, kWindowOriginValue, placement.origin);
    writeDword(settingsKey, kWindowWidthValue, uint32_t(placement.width));
    return true;
  } catch (const SettingsError&) {
    return false;
  }
}

Controller::Controller(const std::string& programPath)
    : IdentifierWindow(LockRef(uiLockObject)),
      settingsKey_(computeSettingsKey(programPath)),
      openBrowser_([](const std::string& url) { openInBrowser(url); }) {
  preferences_ = std::make_unique<Preferences>(*this, capture_, settingsKey_);
}

// Every task group is told to stop before any is waited for, so they wind down together.
void Controller::stopAllTasks() {
  identifyTasks_.cancelAll();
  progressTasks_.cancelAll();
  waveformTasks_.cancelAll();
  // Call this without UiLock held: a task blocked on that lock could never reach its cancel check,
  // and the wait would not end.
  identifyTasks_.waitAll();
  progressTasks_.waitAll();
  waveformTasks_.waitAll();
}

// When start failed and shutdown never ran, this is the only cleanup. preferences_ goes while
// capture_ and the window it reports to still exist.
Controller::~Controller() {
  stopAllTasks();
  preferences_.reset();
  destroyWindow();
}

int Controller::start() {
  const WindowPlacement placement = readWindowPlacement(settingsKey_);
  if (const int error = setup(placement.origin.x, placement.origin.y, placement.width)) return error;
  // Opening the device can end in resetToIdle, which writes to the buttons and status lines, so
  // the window has to be set up first.
  preferences_->choose();
  waveformTasks_.start(&Controller::waveformTask, this);
  return 0;
}

void Controller::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (hasWindow()) {
    show(false);
    const platform::winsys::WinRect r = windowRect();
    saveWindowPlacement(settingsKey_, {{r.left, r.top}, r.width()});
  }
  stopAllTasks();
  capture_.close();
  preferences_->destroyWindow();
  destroyWindow();
}

bool Controller::onControllerCommand(CommandCode code, int32_t) {
  switch (code) {
    case commands::kFind:
      find();
      return true;
    // The find button sends this while a song is being identified and also after an answer,
    // because finishIdentification then leaves the busy look in place.
    case commands::kStop:
      resetToIdle();
      return true;
    case commands::kLink:
      openResultPage();
      return true;
    case commands::kWebsite:
      openHomePage();
      return true;
    case commands::kPreferences:
      preferences_->show();
      return true;
    default:
      return false;
  }
}

// --- display helpers (all under UiLock) ---

void Controller::setFindLook(bool busy) {
  const SkinViews& views = skinViews();
  if (busy) {
    findButton()->setImages(&views.stopNormal, &views.stopPressed, &views.stopDisabled, nullptr);
  } else {
    findButton()->setImages(&views.identifyNormal, &views.identifyPressed, &views.identifyDisabled, nullptr);
  }
  // The command changes along with the pictures, so a click does what the button shows;
  // findButtonBusy reads the busy state back from it.
  findButton()->setCommand(busy ? commands::kStop : commands::kFind);
}

void Controller::setStatus(const std::string& line1, const std::string& line2) {
  statusLine(0)->setText(line1);
  statusLine(1)->setText(line2);
}

void Controller::showProgress(const std::string& text) {
  statusLine(0)->setText(text);
  redraw();
  progressText_ = text;
  progressRestart_ = true;
}

// --- commands ---

void Controller::find() {
  {
    RecursiveLockHolder ui(uiLockObject);
    setFindLook(true);
    setStatus(kLookingUp, kPleaseWait);
    redraw();
    progressText_ = kLookingUp;
    progressRestart_ = true;
    progressTasks_.start(&Controller::progressTask, this);
  }
  identifyTasks_.start(&Controller::identifyTask, this);
}

void Controller::resetToIdle() {
  // Cancel first, lock second: a task already holding the lock finishes its update and is
  // overwritten below, while one that gets the lock later sees its token and leaves. Nothing is
  // waited for here.
  identifyTasks_.cancelAll();
  progressTasks_.cancelAll();
  RecursiveLockHolder ui(uiLockObject);
  setFindLook(false);
  linkButton()->setVisible(false);
  const bool open = preferences_->captureOpen();
  findButton()->setEnabled(open);
  setStatus(open ? kReady1 : kNoInput1, open ? kReady2 : kNoInput2);
  statusLine(2)->setText("");
  redraw();
  computePreferredSize();
}

void Controller::deviceOpened(bool wasOpen, bool isOpen) {
  // A device reopened while open keeps a running identification going on the new device.
  if ((isOpen && !wasOpen) || !isOpen) resetToIdle();
}

void Controller::openResultPage() {
  std::string link;
  {
    RecursiveLockHolder ui(uiLockObject);
    link = resultLink_;
  }
  if (!link.empty()) openBrowser_(resultLinkWithLocale(link));
}

void Controller::openHomePage() { openBrowser_(homePageLink(identify_.web.text())); }

// --- the identification ---

void Controller::identifyTask(void* self, CancelToken& token) { static_cast<Controller*>(self)->runIdentification(token); }

void Controller::runIdentification(CancelToken& token) {
  auto progress = [&](IdentifyStep step) {
    RecursiveLockHolder ui(uiLockObject);
    // A stop may have come while this thread waited for the lock.
    if (token.isCancelled()) return;
    showProgress(step == IdentifyStep::kSession ? kContacting : kIdentifying);
  };
  // UiLock is not held across this call, so the window and the dots stay alive while it runs.
  const IdentifyOutcome outcome = identifySong(capture_, identify_, &token, progress);
  if (outcome.cancelled || token.isCancelled()) return;
  finishIdentification(outcome, token);
}

void Controller::finishIdentification(const IdentifyOutcome& outcome, CancelToken& token) {
  RecursiveLockHolder ui(uiLockObject);
  // Whoever cancelled this task has set the display already.
  if (token.isCancelled()) return;
  // Cancelling is enough, without waiting: the progress task needs UiLock to draw and checks its
  // token after taking it, so no dots can land on the final texts set below.
  progressTasks_.cancelAll();
  const StatusTexts texts = statusTextsFor(outcome);
  if (outcome.step == IdentifyStep::kQuery && outcome.result == kResultAnswered) {
    // The button keeps its busy look: the next click returns to idle.
    setStatus(texts.line1, texts.line2);
    redraw();
    // Fields 2 and 3, counted from 0, go in as title and artist. The link is stored before the
    // button that opens it appears.
    resultLink_ = buildResultLink(identify_.web.text(), outcome.fields[2], outcome.fields[3]);
    linkButton()->setVisible(true);
    redraw();
    computePreferredSize();
    return;
  }
  setFindLook(false);
  setStatus(texts.line1, texts.line2);
  statusLine(2)->setText("");
  redraw();
}

// --- the animations ---

void Controller::progressTask(void* self, CancelToken& token) { static_cast<Controller*>(self)->animateProgress(token); }

void Controller::animateProgress(CancelToken& token) {
  if (token.isCancelled()) return;
  std::string dots;
  for (int i = 0;; ++i) {
    {
      RecursiveLockHolder ui(uiLockObject);
      if (token.isCancelled()) return;
      // Rounds 0 to 3 show the text with 0, 1, 2 and 3 dots; at i = 4 the dots are cleared and i
      // returns to 0, so a cycle takes four steps of kProgressStepMs. A new text from showProgress
      // restarts the cycle the same way, whatever round it interrupts.
      if (i > 3 || progressRestart_) {
        dots.clear();
        progressRestart_ = false;
        i = 0;
      }
      statusLine(0)->setText(progressText_ + dots);
      redraw();
      dots += ".";
    }
    clock_->sleep(kProgressStepMs, token);
    if (token.isCancelled()) return;
  }
}

void Controller::waveformTask(void* self, CancelToken& token) {
  auto* controller = static_cast<Controller*>(self);
  std::vector<float> samples;
  // A clock of its own: one set through setTaskClock paces the progress dots and leaves the
  // waveform running in real time.
  WallTaskClock clock;
  while (!token.isCancelled()) {
    {
      RecursiveLockHolder ui(controller->uiLockObject);
      controller->drawWaveformRound(samples);
    }
    clock.sleep(kWaveformStepMs, token);
  }
}

void Controller::drawWaveformRound(std::vector<float>& samples) {
  const int32_t count = waveformSampleCount();
  // The clamp keeps a negative count from becoming a huge size. When peek fails, the zeros give a
  // flat line instead of the samples left from the round before.
  samples.resize(size_t(std::max(count, 0)));
  // UiLock first, then the capture mutex inside peek: the order every thread keeps.
  if (capture_.peek(count, 4, samples.data()) != 0) std::fill(samples.begin(), samples.end(), 0.0f);
  drawWaveform(samples);
  ++waveformRounds_;
}

// --- for tests ---

std::string Controller::statusText(int line) {
  RecursiveLockHolder ui(uiLockObject);
  return statusLine(line) ? statusLine(line)->text() : std::string();
}

bool Controller::findButtonBusy() {
  RecursiveLockHolder ui(uiLockObject);
  return findButton() && findButton()->command() == commands::kStop;
}

bool Controller::findButtonEnabled() {
  RecursiveLockHolder ui(uiLockObject);
  return findButton() && findButton()->isEnabled();
}

bool Controller::linkButtonShown() {
  RecursiveLockHolder ui(uiLockObject);
  return linkButton() && linkButton()->isVisible();
}

std::string Controller::resultLink() {
  RecursiveLockHolder ui(uiLockObject);
  return resultLink_;
}

}  // namespace soniqa
