// What the remote control keeps while the player runs: the receiver's serial port, the timing of its
// codes, the display pages, a two-digit entry, and the writes waiting for the port. Owned by the form,
// used only on the user-interface thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <deque>

#include "platform/serial/SerialPort.h"
#include "player/remote/IrReceiver.h"
#include "player/remote/ReceiverDisplay.h"

namespace lirano::remote {

struct RemoteControl {
  static constexpr const char* kDefaultOtherPlayerClass = "MPlayer";
  static constexpr size_t kMostWaitingWrites = 8;

  platform::serial::SerialPort port;
  IrReceiver receiver;
  ReceiverDisplay display;

  bool twoDigit = false;  // IrTwoDigit: ">=10" was pressed, the next two digits form one number
  QString digits;         // IrDigits

  // The window class of the other media player (a setting; empty: the default).
  QString otherPlayerClass;
  QString windowClass() const { return otherPlayerClass.isEmpty() ? QString(kDefaultOtherPlayerClass) : otherPlayerClass; }

  // A write asked for while another is going waits here (device commands and the "#c" of a new page),
  // so that a power command is never lost and a page never goes out without its "#c".
  struct Write {
    QByteArray bytes;
    bool startsPage = false;
  };
  std::deque<Write> waiting;
  bool writing = false;            // a write was started whose write-done has not been handled yet
  bool pageStartInFlight = false;  // that write is a page's "#c"

  bool hotKeysRegistered = false;
  bool keepPowerAtClose = false;  // a restart leaves the outlet as it is
};

}  // namespace lirano::remote
