#include "platform/serial/PortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace platform::serial {

namespace {

// ttyS0..ttyS31 exist as device nodes whether or not there is a UART behind them; the kernel gives
// the ones without hardware the port type 0 (unknown).
bool uartPresent(const QString& sysRoot, const QString& deviceName) {
  QFile type(sysRoot + "/class/tty/" + deviceName + "/type");
  if (!type.open(QIODevice::ReadOnly)) return true;  // nothing to tell: keep it
  return type.readAll().trimmed() != "0";
}

// Family order, then the number: ttyS2 before ttyS10.
std::pair<int, int> sortKey(const QString& deviceName) {
  static const QRegularExpression pattern("^tty(S|USB|ACM)(\\d+)$");
  const auto match = pattern.match(deviceName);
  const QString family = match.captured(1);
  const int rank = family == "S" ? 0 : family == "USB" ? 1 : 2;
  return {rank, match.captured(2).toInt()};
}

}  // namespace

std::vector<PortEntry> listPorts(const QString& devRoot, const QString& sysRoot) {
  // by-id links, keyed by the device they lead to.
  std::map<QString, QString> stableNames;
  const QDir byId(devRoot + "/serial/by-id");
  for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!link.isSymLink()) continue;
    const QString target = QFileInfo(link.symLinkTarget()).fileName();
    if (!stableNames.count(target)) stableNames[target] = link.absoluteFilePath();
  }
  static const QRegularExpression device("^tty(S|USB|ACM)\\d+$");
  QStringList names = QDir(devRoot).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return !device.match(n).hasMatch(); }),
              names.end());
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return sortKey(a) < sortKey(b); });
  std::vector<PortEntry> ports;
  for (const QString& name : names) {
    if (name.startsWith("ttyS") && !uartPresent(sysRoot, name)) continue;
    const QString path = devRoot + "/" + name;
    const auto stable = stableNames.find(name);
    ports.push_back({stable != stableNames.end() ? stable->second : path, path});
  }
  return ports;
}

}  // namespace platform::serial
