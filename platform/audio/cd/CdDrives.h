// The CD drives the library knows: the system's drives (libcdio's device list, door and speed through
// the Linux CD-ROM ioctls) followed by disc images (cue/bin through libcdio). One table for the
// process; every call takes its lock, so calls may come from any thread.
#pragma once

#include "platform/audio/basscd.h"
#include "platform/audio/cd/CdSource.h"

#include <cdio/cdio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::audio::cd {

struct DiscLayout {
  std::vector<TrackSpan> spans;   // per 0-based track; sectors < 0 for data tracks
  std::vector<int32_t> offsets;   // start of each track in frames (LBA, i.e. + 150)
  int32_t leadout = 0;            // lead-out start (LBA)
};

class Drives {
 public:
  static Drives& instance();

  // Each returns false / -1 / nullptr with the error code in `error` (BASS_ERROR_xxx).
  bool info(uint32_t drive, BASS_CD_INFO& out, int& error);
  bool release(uint32_t drive, int& error);
  int tracks(uint32_t drive, int& error);
  int64_t trackLength(uint32_t drive, uint32_t track, int& error);
  const char* id(uint32_t drive, uint32_t kind, int& error);
  std::unique_ptr<CdSource> openStream(uint32_t drive, uint32_t track, bool decodeOnly, int& error);
  bool setSpeed(uint32_t drive, float speed, int& error);
  bool door(uint32_t drive, uint32_t action, int& error);
  bool doorIsOpen(uint32_t drive);
  bool doorIsLocked(uint32_t drive);
  bool isReady(uint32_t drive);
  void setImages(const std::string& list);

 private:
  struct Entry {
    std::string name, vendor, product, rev;
    std::string path;  // device node or .cue file
    bool image = false;
    // The image's door; shared with the image's streams, which cannot read while it is open (as a
    // disc pulled out of a drive).
    std::shared_ptr<std::atomic<bool>> imageOpen = std::make_shared<std::atomic<bool>>(false);
    bool locked = false;
    CdIo_t* cdio = nullptr;  // held from the first disc query until release
    std::string idText;
  };

  Drives();
  void scanLocked();
  void closeLocked(Entry& entry);
  Entry* entryLocked(uint32_t drive, int& error);
  CdIo_t* discLocked(Entry& entry, bool fresh, int& error);
  static CdIo_t* openDisc(const Entry& entry);

  std::mutex mutex_;
  bool scanned_ = false;
  bool imagesSet_ = false;
  std::string images_;
  std::vector<std::unique_ptr<Entry>> entries_;
  // Entries of an earlier scan: the texts handed out in BASS_CD_INFO stay valid for the process.
  std::vector<std::unique_ptr<Entry>> retired_;
};

// The layout of the disc behind an open libcdio handle; false when it has no tracks.
bool readLayout(CdIo_t* cdio, DiscLayout& layout);

}  // namespace platform::audio::cd
