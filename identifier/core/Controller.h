// Soniqa's controller: the main window object itself, turning the window's commands into work. It
// owns the capture source, the device choice and the three task groups (identification, progress
// dots, waveform), runs the identification flow with its status texts, and saves the window's
// origin and width at shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "identifier/capture/CaptureSource.h"
#include "identifier/core/Preferences.h"
#include "identifier/core/RecursiveLock.h"
#include "identifier/core/Settings.h"
#include "identifier/core/TaskGroup.h"
#include "identifier/protocol/Identification.h"
#include "identifier/skin/IdentifierWindow.h"

namespace soniqa {

// The waits of the progress animation. The real one sleeps; tests step a fake one by hand.
class TaskClock {
 public:
  virtual ~TaskClock() = default;
  // Waits ms milliseconds, or less once token is cancelled.
  virtual void sleep(int ms, CancelToken& token) = 0;
};

// Sleeps in short slices so that a cancelled task ends soon (shutdown waits for it).
class WallTaskClock : public TaskClock {
 public:
  void sleep(int ms, CancelToken& token) override;
};

struct WindowPlacement {
  Point origin{IdentifierWindow::kDefaultX, IdentifierWindow::kDefaultY};
  int32_t width = IdentifierWindow::kMinWidth;
};

// The saved origin and width; each one unreadable falls back to (40, 40) and 200. A width is used as
// stored, also outside the 200..400 the user can drag; 0 and widths past kLargestWidth are unreadable.
WindowPlacement readWindowPlacement(const std::string& settingsKey);
// Saves origin, then width; the first failure stops the saving. False when something was not saved.
bool saveWindowPlacement(const std::string& settingsKey, const WindowPlacement& placement);

// The UiLock, constructed before the window that uses it.
struct UiLockOwner {
  RecursiveLock uiLockObject;
};

class Controller : private UiLockOwner, public IdentifierWindow, public DeviceStateListener {
 public:
  static constexpr int kProgressStepMs = 1000;
  static constexpr int kWaveformStepMs = 40;

  // programPath names the program file whose version fields make the settings key.
  explicit Controller(const std::string& programPath);
  ~Controller() override;

  // The start sequence after construction: window at the saved placement, device choice, the
  // waveform task. Returns 0, the window system's error, or kNoFont. The window is not shown yet.
  int start();
  // The shutdown sequence: hide, save placement, cancel and wait for every task, close the device.
  void shutdown();

  void resetToIdle();
  void deviceOpened(bool wasOpen, bool isOpen) override;

  // --- for tests and benchmarks ---
  IdentifySettings& identifySettings() { return identify_; }
  RecursiveLock& uiLockObjectForTests() { return uiLockObject; }
  void setTaskClock(TaskClock* clock) { clock_ = clock ? clock : &wallClock_; }
  void setBrowser(std::function<void(const std::string&)> open) { openBrowser_ = std::move(open); }
  std::string statusText(int line);
  bool findButtonBusy();
  bool findButtonEnabled();
  bool linkButtonShown();
  std::string resultLink();
  Preferences& preferences() { return *preferences_; }
  CaptureSource& capture() { return capture_; }
  void waitForIdentifyTasks() { identifyTasks_.waitAll(); }
  void waitForProgressTasks() { progressTasks_.waitAll(); }
  // Rounds the waveform task has drawn.
  uint64_t waveformRounds() const { return waveformRounds_.load(); }

 protected:
  bool onControllerCommand(CommandCode code, int32_t argument) override;

 private:
  static void identifyTask(void* self, CancelToken& token);
  static void progressTask(void* self, CancelToken& token);
  static void waveformTask(void* self, CancelToken& token);

  void find();
  void stopAllTasks();
  void runIdentification(CancelToken& token);
  void finishIdentification(const IdentifyOutcome& outcome, CancelToken& token);
  void showProgress(const std::string& text);
  void setStatus(const std::string& line1, const std::string& line2);
  void setFindLook(bool busy);
  void animateProgress(CancelToken& token);
  void drawWaveformRound(std::vector<float>& samples);
  void openResultPage();
  void openHomePage();

  std::string settingsKey_;
  IdentifySettings identify_;
  WallTaskClock wallClock_;
  TaskClock* clock_ = &wallClock_;
  std::function<void(const std::string&)> openBrowser_;
  CaptureSource capture_;
  std::unique_ptr<Preferences> preferences_;
  // Guarded by UiLock.
  std::string progressText_;
  bool progressRestart_ = false;
  std::string resultLink_;
  std::atomic<uint64_t> waveformRounds_{0};
  bool shutDown_ = false;
  // Declared last: destroyed (cancelled and waited for) before anything their tasks use.
  TaskGroup identifyTasks_, progressTasks_, waveformTasks_;
};

// The whole program: start, message loop, shutdown. Returns the exit code.
int runSoniqa(int argc, char** argv);

}  // namespace soniqa
