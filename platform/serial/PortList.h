// The system's serial ports: the devices /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM*. A device with a
// stable name under /dev/serial/by-id (USB adapters) is listed under that name, which survives
// re-plugging and a change of the kernel's numbering.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace platform::serial {

struct PortEntry {
  QString name;    // what to open: the by-id path when there is one, else the device path
  QString device;  // the device path (/dev/ttyUSB0)
};

// `devRoot` and `sysRoot` are "/dev" and "/sys" except in tests.
std::vector<PortEntry> listPorts(const QString& devRoot = "/dev", const QString& sysRoot = "/sys");

}  // namespace platform::serial
