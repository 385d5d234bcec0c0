/*
 * Settles on an input device, opens it and keeps the settings dialog in line with the result. The
 * stored name (choose) and the user's pick (onCommand) both end up in inputDevice_ and go through
 * openChosen, which opens the capture source and reports to the listener. Only the user's pick is
 * written to the store. The dialog is made on first use and its close command merely hides it, so
 * from then on choose also refreshes its list.
 */
#include "identifier/core/Preferences.h"

#include <QComboBox>
#include <QWidget>

#include "identifier/core/Settings.h"
#include "platform/process/Processes.h"
#include "platform/winsys/ComboBox.h"
#include "platform/winsys/DeviceNotification.h"

namespace soniqa {

// The sound server's source list changed: choose again, on the UI thread where it is reported.
class Preferences::Watcher : public platform::winsys::DeviceNotification {
 public:
  explicit Watcher(Preferences& owner) : owner_(owner) {}
  void onDevicesChanged(uint32_t) override {
    // The device is opened again even when the choice stays the same; the listener then hears of
    // an open device being reopened.
    ++owner_.deviceChanges_;
    owner_.choose();
  }

 private:
  Preferences& owner_;
};

Preferences::Preferences(DeviceStateListener& listener, CaptureSource& capture, std::string settingsKey)
    : listener_(listener), capture_(capture), settingsKey_(std::move(settingsKey)) {
  watcher_ = std::make_unique<Watcher>(*this);
}

Preferences::~Preferences() {
  // The watcher goes first, so that no change report can call choose while the dialog is being
  // taken down.
  watcher_.reset();
  destroyWindow();
}

bool Preferences::isWatching() const { return watcher_ && watcher_->isWatching(); }

platform::winsys::DialogTemplate Preferences::dialogTemplate() {
  using Kind = platform::winsys::DialogControl::Kind;
  platform::winsys::DialogTemplate dialog;
  dialog.caption = "Soniqa Settings";
  dialog.width = 252;
  dialog.height = 49;
  dialog.controls = {
      {kDeviceListId, Kind::ComboBox, "", 54, 16, 135, 93},
      {-1, Kind::StaticText, "Input Device:", 7, 18, 44, 8},
      {kConfigureId, Kind::PushButton, "Configure...", 195, 15, 50, 14},
  };
  return dialog;
}

void Preferences::choose() {
  try {
    inputDevice_ = readText(settingsKey_, kInputDeviceValue);
  } catch (const SettingsError&) {
    // nothing stored (or unreadable): the previous choice stands
  }
  const DeviceList devices = CaptureSource::listDevices();
  // Names are matched by exact description. If the stored "USB Mic" is unplugged, the default
  // takes over; once it is plugged back in, the watcher calls choose, which reads "USB Mic" from
  // the store again and finds it listed.
  if (std::find(devices.begin(), devices.end(), inputDevice_) == devices.end()) {
    // The stored device is away: the default one serves this run, the store keeps the stored name.
    std::string fallBack;
    inputDevice_ = CaptureSource::defaultDeviceName(fallBack) == 0 ? fallBack : std::string();
  }
  openChosen();
  if (dialogCreated_) fillList(devices);
}

void Preferences::openChosen() {
  // Read before open is called, since opening may change it. The listener is told of failed
  // attempts too.
  const bool wasOpen = capture_.isOpen;
  const bool isOpen = capture_.open(inputDevice_) == 0;
  listener_.deviceOpened(wasOpen, isOpen);
}

void Preferences::show() {
  if (!dialogCreated_) {
    // On failure dialogCreated_ stays false, so the next show tries again.
    if (createDialog(dialogTemplate(), nullptr) != 0) return;
    bindCommand(kDeviceListId, commands::kInputDevice);
    bindCommand(kConfigureId, commands::kConfigure);
    dialogCreated_ = true;
    fillList(CaptureSource::listDevices());
  }
  // Qualified because show() in this class hides the base class's show(bool).
  platform::winsys::WindowEvents::show(true);
  bringToTop();
}

bool Preferences::onCommand(platform::winsys::CommandCode code, int32_t) {
  switch (code) {
    case commands::kInputDevice: {
      inputDevice_ = platform::winsys::ComboBox(dialogItem(kDeviceListId)).text(-1);
      // Opened before it is stored, so a store that cannot be written does not keep the device
      // from being used.
      openChosen();
      try {
        writeString(settingsKey_, kInputDeviceValue, inputDevice_);
      } catch (const SettingsError&) {
        // the choice holds for this run
      }
      return true;
    }
    case commands::kConfigure:
      startSoundSettings();
      return true;
    case platform::winsys::kCloseCommand:
      platform::winsys::WindowEvents::show(false);
      return true;
    default:
      return false;
  }
}

std::vector<std::string> Preferences::configureCommand() {
  // The sound settings program has no mixer numbers; its input devices page is the recording side.
  return {kSoundSettingsProgram, "--tab=4"};
}

void Preferences::startSoundSettings() {
  if (platform::process::findProgram(kSoundSettingsProgram).empty()) return;
  platform::process::spawnProgram(configureCommand());
}

void Preferences::fillList(const DeviceList& devices) {
  platform::winsys::ComboBox box(dialogItem(kDeviceListId));
  if (devices.empty()) {
    box.clear();
    box.select(box.add(kNoDeviceEntry));
    // Disabled so that the placeholder text cannot be picked as a device name.
    box.setEnabled(false);
    return;
  }
  // Equal entries mean the selected index is valid for devices too. The list is rebuilt only if
  // that can help: with entries A and B, A selected and B chosen, it is refilled to select B; if
  // the chosen device is not listed at all, no refill could select it.
  if (listEntries() == devices) {
    const int32_t selected = listSelection();
    const bool chosenSelected = selected >= 0 && devices[size_t(selected)] == inputDevice_;
    const bool chosenListed = std::find(devices.begin(), devices.end(), inputDevice_) != devices.end();
    if (chosenSelected || !chosenListed) {
      box.setEnabled(true);
      return;
    }
  }
  box.clear();
  for (const std::string& description : devices) {
    const int32_t index = box.add(description);
    // If two devices share a description, the later one ends up selected.
    if (description == inputDevice_) box.select(index);
  }
  box.setEnabled(true);
}

DeviceList Preferences::listEntries() const {
  platform::winsys::ComboBox box(dialogItem(kDeviceListId));
  DeviceList entries;
  for (int32_t i = 0; i < box.count(); ++i) entries.push_back(box.text(i));
  return entries;
}

int32_t Preferences::listSelection() const { return platform::winsys::ComboBox(dialogItem(kDeviceListId)).selection(); }

bool Preferences::listEnabled() const {
  QWidget* item = dialogItem(kDeviceListId);
  return item != nullptr && item->isEnabled();
}

}  // namespace soniqa
