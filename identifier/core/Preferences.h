// The input device choice: which capture device Soniqa listens to, remembered by its description in
// the settings store, chosen again whenever the sound server's list of sources changes, and picked
// by the user in the small "Soniqa Settings" dialog. Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "identifier/capture/CaptureSource.h"
#include "platform/winsys/CommandCode.h"
#include "platform/winsys/DialogTemplate.h"
#include "platform/winsys/WindowEvents.h"

namespace soniqa {

namespace commands {
constexpr platform::winsys::CommandCode kInputDevice = platform::winsys::commandCode("INPU");
constexpr platform::winsys::CommandCode kConfigure = platform::winsys::commandCode("CONF");
}  // namespace commands

// Who hears about every attempt to open the chosen device (the controller's step D).
class DeviceStateListener {
 public:
  virtual ~DeviceStateListener() = default;
  virtual void deviceOpened(bool wasOpen, bool isOpen) = 0;
};

class Preferences : public platform::winsys::WindowEvents {
 public:
  static constexpr int32_t kDeviceListId = 1001;
  static constexpr int32_t kConfigureId = 1002;
  static constexpr const char* kNoDeviceEntry = "No input device found";
  static constexpr const char* kSoundSettingsProgram = "pavucontrol";

  // settingsKey is the store key of Part "settings" (computeSettingsKey); the device watcher starts
  // at once.
  Preferences(DeviceStateListener& listener, CaptureSource& capture, std::string settingsKey);
  ~Preferences() override;

  // Reads the stored device, falls back to the default source when it is not listed, opens it and
  // refreshes the dialog's list when the dialog exists.
  void choose();
  // Creates the dialog on first use, then shows it on top.
  void show();
  // The dialog's commands: INPU (a combo box notification), CONF, clos.
  bool onCommand(platform::winsys::CommandCode code, int32_t argument) override;
  void fillList(const DeviceList& devices);

  // The arguments "Configure..." starts the sound settings program with: its input devices page.
  static std::vector<std::string> configureCommand();

  static platform::winsys::DialogTemplate dialogTemplate();

  const std::string& inputDevice() const { return inputDevice_; }
  const std::string& settingsKey() const { return settingsKey_; }
  bool dialogCreated() const { return dialogCreated_; }
  bool captureOpen() const { return capture_.isOpen; }
  // The dialog's combo box entries and selection (tests).
  DeviceList listEntries() const;
  int32_t listSelection() const;
  bool listEnabled() const;
  // How many device-list changes the watcher reported (tests wait on it).
  int deviceChanges() const { return deviceChanges_; }
  bool isWatching() const;

 private:
  class Watcher;
  void openChosen();
  void startSoundSettings();

  DeviceStateListener& listener_;
  CaptureSource& capture_;
  std::string settingsKey_;
  std::string inputDevice_;
  bool dialogCreated_ = false;
  int deviceChanges_ = 0;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace soniqa
