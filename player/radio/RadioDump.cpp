/*
 * Keeps one file descriptor, opened by start, fed by write and closed by whichever comes first of
 * stop, ended or a failed write. A descriptor of -1 means that no dump is running, and a write
 * then succeeds without doing anything. The running number ties a failure report to the dump it
 * came from.
 */
#include "player/radio/RadioDump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lirano::radio {

bool RadioDump::start(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // Counted before the open, so a failed start uses up a number too.
  ++number_;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) error = std::strerror(errno);
  return fd_ >= 0;
}

bool RadioDump::stop(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return true;
  const bool ok = ::close(fd_) == 0;
  if (!ok && error) *error = std::strerror(errno);
  fd_ = -1;
  return ok;
}

bool RadioDump::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

uint64_t RadioDump::number() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return number_;
}

bool RadioDump::write(const void* data, size_t size, std::string& error, uint64_t& failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return true;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, at, size);
    // A signal came before a byte was written, so the same block is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk, a file size limit, a vanished device: the dump ends here, what was written stays.
      error = std::strerror(n < 0 ? errno : ENOSPC);
      failed = number_;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    // The system may take less than asked: 1000 of 4096 bytes leave 3096 for the next round.
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RadioDump::ended(uint64_t& number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return false;
  number = number_;
  ::close(fd_);
  fd_ = -1;
  return true;
}

}  // namespace lirano::radio
