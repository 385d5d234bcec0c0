// The direct dump of a radio recording: the downloaded bytes written into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace lirano::radio {

// The direct dump of a recording: the download callback writes every block into the file while it is
// open. Guarded by its own lock (the callback runs on the download thread, the record button closes
// the file on the user-interface thread).
class RadioDump {
 public:
  ~RadioDump() { stop(); }
  // Creates (or empties) the file; false with `error` set when it cannot be made.
  bool start(const std::string& path, std::string& error);
  // Closes the file; false with `error` when the last of it could not be written.
  bool stop(std::string* error = nullptr);
  bool active() const;
  // The number of the running (or last) dump.
  uint64_t number() const;
  // Writes a block; on a failure the dump is closed and false returned with the reason and the number
  // of the dump that failed.
  bool write(const void* data, size_t size, std::string& error, uint64_t& failed);
  // The download ended: closes the file; true (with the dump's number) when a dump was running.
  bool ended(uint64_t& number);

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint64_t number_ = 0;
};

}  // namespace lirano::radio
