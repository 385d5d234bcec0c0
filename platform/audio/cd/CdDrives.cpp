/*
 * Keeps a numbered list of real drives and disc images behind one mutex and answers questions
 * about their discs, doors and speed. The list is built on first use, and each entry caches one
 * libcdio handle, which the track count renews and the length and identification calls reuse. A
 * stream instead opens its own handle and passes it to a sector reader, so it shares no disc
 * handle with the list. For an image, the reader and the entry share an atomic door flag, through
 * which opening the door stops the reading.
 */
#include "platform/audio/cd/CdDrives.h"

#include "platform/audio/cd/CdText.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc_util.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

namespace platform::audio::cd {
namespace {

// libcdio logs warnings about odd images on stderr; the player reports failures itself.
void quietLog(cdio_log_level_t, const char*) {}

// Line ends are stripped only at the back, blanks and tabs on both sides: "  ATA \n" becomes
// "ATA". A text of blanks alone comes out empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  size_t start = text.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

// A missing or unreadable file is no error: getline then leaves the text empty, and so the field.
std::string sysfsText(const std::string& node, const char* field) {
  std::ifstream in("/sys/block/" + node + "/device/" + field);
  std::string text;
  std::getline(in, text);
  return trimmed(text);
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A descriptor for the door and speed ioctls; -1 when the device cannot be opened.
class DeviceFd {
 public:
  // O_NONBLOCK lets the device open even with no disc in it or with the tray out, which the door
  // calls depend on.
  explicit DeviceFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~DeviceFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  DeviceFd(const DeviceFd&) = delete;
  DeviceFd& operator=(const DeviceFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns a CDS_ value, or -1 when the device cannot be opened or asked. As -1 equals none of the
// CDS_ values, callers compare with the one they want and need no separate error check.
int driveStatus(const std::string& path) {
  DeviceFd fd(path);
  if (fd.get() < 0) return -1;
  return ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
}

// Reads sectors through paranoia: verification for decode-only streams (ripping), plain reads for
// playback; either way a bounded number of retries per sector.
class ParanoiaReader : public SectorReader {
 public:
  // Takes over cdio whatever the outcome: each failure path gives it up, directly or by closing
  // the drive built on it. The caller must not destroy it after a null result.
  static std::unique_ptr<ParanoiaReader> open(CdIo_t* cdio, bool verify) {
    cdrom_drive_t* drive = cdio_cddap_identify_cdio(cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!drive) {
      cdio_destroy(cdio);
      return nullptr;
    }
    if (cdio_cddap_open(drive) != 0) {
      cdio_cddap_close(drive);
      return nullptr;
    }
    cdrom_paranoia_t* paranoia = cdio_paranoia_init(drive);
    if (!paranoia) {
      cdio_cddap_close(drive);
      return nullptr;
    }
    // The full mode includes the never-skip bit, and the XOR clears it. With that bit set,
    // paranoia would not give up on a bad sector and the retry limit would lose its purpose.
    cdio_paranoia_modeset(paranoia, verify ? (PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP) : PARANOIA_MODE_DISABLE);
    return std::unique_ptr<ParanoiaReader>(new ParanoiaReader(drive, paranoia, verify ? 20 : 3));
  }
  ~ParanoiaReader() override {
    cdio_paranoia_free(paranoia_);
    cdio_cddap_close(drive_);  // also destroys the libcdio handle
  }
  void seek(int32_t lsn) override { cdio_paranoia_seek(paranoia_, lsn, SEEK_SET); }
  Result read(int16_t* out) override {
    // The flag is shared by the readers that run on this thread, so a skip left over from an
    // earlier read must be cleared before each new one.
    skipped() = false;
    int16_t* data = cdio_paranoia_read_limited(paranoia_, &ParanoiaReader::callback, retries_);
    // Paranoia can return a buffer even for a sector it skipped, so a non-null pointer is not
    // enough; the flag set by the callback tells the two cases apart.
    if (!data || skipped()) return Result::Failed;
    // 2352 bytes are 1176 samples, or 588 stereo frames. They are copied out because the buffer
    // belongs to paranoia.
    std::copy(data, data + kBytesPerSector / 2, out);
    return Result::Ok;
  }

 private:
  ParanoiaReader(cdrom_drive_t* drive, cdrom_paranoia_t* paranoia, int retries)
      : drive_(drive), paranoia_(paranoia), retries_(retries) {}
  // paranoia's callback has no user pointer; a read runs on one thread from call to callback.
  static bool& skipped() {
    thread_local bool flag = false;
    return flag;
  }
  static void callback(long, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_SKIP || mode == PARANOIA_CB_READERR) skipped() = true;
  }
  cdrom_drive_t* drive_;
  cdrom_paranoia_t* paranoia_;
  int retries_;
};

// The sectors of a disc image, unreadable while the image drive's door is open.
class ImageReader : public SectorReader {
 public:
  // Shared ownership keeps the flag alive for as long as a reader needs it, whatever happens to
  // the drive list.
  ImageReader(std::unique_ptr<SectorReader> inner, std::shared_ptr<std::atomic<bool>> doorOpen)
      : inner_(std::move(inner)), doorOpen_(std::move(doorOpen)) {}
  void seek(int32_t lsn) override { inner_->seek(lsn); }
  Result read(int16_t* out) override {
    // Checked on each read without the list's mutex, which is why the flag is atomic. After the
    // door is closed again, reads go on with the same inner reader.
    if (*doorOpen_) return Result::Failed;
    return inner_->read(out);
  }

 private:
  std::unique_ptr<SectorReader> inner_;
  std::shared_ptr<std::atomic<bool>> doorOpen_;
};

}  // namespace

// Fills the layout in disc order, so index 0 is the disc's first track even if that is not
// numbered 1. Returns false and leaves the layout untouched when there is no usable table of
// contents; 99 is the most tracks a CD can have.
bool readLayout(CdIo_t* cdio, DiscLayout& layout) {
  const track_t first = cdio_get_first_track_num(cdio);
  const track_t count = cdio_get_num_tracks(cdio);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 || count > 99) return false;
  layout = DiscLayout{};
  for (track_t t = first; t < first + count; ++t) {
    TrackSpan span;
    span.first = cdio_get_track_lsn(cdio, t);
    // Other tracks keep the span's default sector count. Callers take a negative count to mean
    // that the track is not audio.
    if (cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO) {
      const unsigned sectors = cdio_get_track_sec_count(cdio, t);
      // Guards against a senseless count: 500000 sectors at 75 per second would be about 111
      // minutes. Such a track counts as audio of length 0, not as a data track.
      span.sectors = sectors > 0 && sectors < 500000 ? static_cast<int32_t>(sectors) : 0;
    }
    layout.spans.push_back(span);
    // Spans use LSNs for reading, offsets use LBAs for the CDDB text. The LBA is 150 higher, so a
    // track starting at LSN 0 is listed with offset 150.
    layout.offsets.push_back(cdio_get_track_lba(cdio, t));
  }
  layout.leadout = cdio_get_track_lba(cdio, CDIO_CDROM_LEADOUT_TRACK);
  return true;
}

Drives& Drives::instance() {
  static Drives drives;
  return drives;
}

#if defined(__x86_64__)
extern "C" void* lirano_lazy_symbol_cdio(const char* name);
#else
// Here the name is ignored and the variable's address returned directly, so the constructor reads
// the same on either platform.
extern "C" inline void* lirano_lazy_symbol_cdio(const char*) { return &mmc_read_timeout_ms; }
#endif

Drives::Drives() {
  cdio_log_set_handler(quietLog);
  // libcdio waits up to 3 minutes for one read command; a stream gives up on a disc long before.
  // (libcdio is bound lazily, so its variable is reached through the loader.)
  if (auto* timeout = static_cast<decltype(&mmc_read_timeout_ms)>(lirano_lazy_symbol_cdio("mmc_read_timeout_ms")))
    *timeout = 5000;
}

// Like the other functions ending in Locked, this expects mutex_ to be held. Resetting the pointer
// makes a second call harmless.
void Drives::closeLocked(Entry& entry) {
  if (entry.cdio) cdio_destroy(entry.cdio);
  entry.cdio = nullptr;
}

// Rebuilds the whole list, real drives first and images after them, so a drive number may mean
// another device afterwards.
void Drives::scanLocked() {
  for (auto& entry : entries_) {
    closeLocked(*entry);
    // Old entries are kept, not destroyed, because info and id have handed out pointers into their
    // strings. Moving the unique_ptr leaves the entry at its address, so those pointers stay good.
    retired_.push_back(std::move(entry));
  }
  entries_.clear();
  std::set<std::string> seen;
  if (char** devices = cdio_get_devices(DRIVER_LINUX)) {
    for (char** d = devices; *d; ++d) {
      char resolved[PATH_MAX];
      std::string path = realpath(*d, resolved) ? resolved : *d;
      // Device links are resolved first, so that /dev/cdrom pointing to /dev/sr0 does not list one
      // drive twice.
      if (!seen.insert(path).second) continue;
      auto entry = std::make_unique<Entry>();
      entry->path = path;
      entry->name = baseName(path);
      entry->vendor = sysfsText(entry->name, "vendor");
      entry->product = sysfsText(entry->name, "model");
      entry->rev = sysfsText(entry->name, "rev");
      entries_.push_back(std::move(entry));
    }
    cdio_free_device_list(devices);
  }
  std::string list = imagesSet_ ? images_ : (std::getenv("LIRANO_CD_IMAGES") ? std::getenv("LIRANO_CD_IMAGES") : "");
  int number = 0;
  // Empty parts are skipped and use up no number: "a.cue::b.cue" gives parts at 0, 6 and 7, of
  // which the first and last become img0 and img1. The end then equals the size, 12, and start
  // moves to 13, which ends the loop.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string path = list.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->image = true;
    entry->name = "img" + std::to_string(number++);
    entry->vendor = "Disc image";
    entry->product = baseName(path);
    entries_.push_back(std::move(entry));
  }
  scanned_ = true;
}

// Gives the entry for a drive number, scanning first if that was never done. The pointer is for
// use under the lock only, since a rescan retires the entry. A later call does not look for new
// devices by itself.
Drives::Entry* Drives::entryLocked(uint32_t drive, int& error) {
  if (!scanned_) scanLocked();
  if (drive >= entries_.size()) {
    error = BASS_ERROR_DEVICE;
    return nullptr;
  }
  return entries_[drive].get();
}

// Opens a new handle that the caller owns, or returns null when there is no disc to read. It does
// not touch the entry's cached handle.
CdIo_t* Drives::openDisc(const Entry& entry) {
  if (entry.image) return *entry.imageOpen ? nullptr : cdio_open_cue(entry.path.c_str());
  // An empty or still loading drive is turned away here, before libcdio tries to open it.
  if (driveStatus(entry.path) != CDS_DISC_OK) return nullptr;
  return cdio_open(entry.path.c_str(), DRIVER_LINUX);
}

// Returns the entry's cached handle, opening it if needed. The entry keeps ownership, so callers
// must not destroy it. With fresh set, the old handle goes first and the disc is looked at anew.
CdIo_t* Drives::discLocked(Entry& entry, bool fresh, int& error) {
  if (fresh) closeLocked(entry);
  if (!entry.cdio) entry.cdio = openDisc(entry);
  if (!entry.cdio) error = BASS_ERROR_NOCD;
  return entry.cdio;
}

bool Drives::info(uint32_t drive, BASS_CD_INFO& out, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return false;
  // Clears the fields that are not set below, so the unused ones read as 0.
  out = BASS_CD_INFO{};
  out.name = e->name.c_str();
  out.vendor = e->vendor.c_str();
  out.product = e->product.c_str();
  out.rev = e->rev.c_str();
  out.letter = static_cast<int>(drive);
  out.canopen = TRUE;
  out.canlock = TRUE;
  out.cdtext = TRUE;
  return true;
}

bool Drives::release(uint32_t drive, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return false;
  closeLocked(*e);
  e->idText.clear();
  return true;
}

int Drives::tracks(uint32_t drive, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return -1;
  // Asked afresh each time: this is how a changed disc is noticed.
  CdIo_t* cdio = discLocked(*e, true, error);
  DiscLayout layout;
  if (!cdio || !readLayout(cdio, layout)) {
    // An unreadable disc's handle is not kept, so the next call opens the drive again.
    closeLocked(*e);
    error = BASS_ERROR_NOCD;
    return -1;
  }
  return static_cast<int>(layout.spans.size());
}

int64_t Drives::trackLength(uint32_t drive, uint32_t track, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return -1;
  // Uses the handle that the last track count opened. A disc changed since then is not noticed
  // here, so tracks should be called first.
  CdIo_t* cdio = discLocked(*e, false, error);
  DiscLayout layout;
  if (!cdio || !readLayout(cdio, layout)) {
    error = BASS_ERROR_NOCD;
    return -1;
  }
  if (track >= layout.spans.size() || layout.spans[track].sectors < 0) {
    error = BASS_ERROR_CDTRACK;
    return -1;
  }
  // A track of 3:45 has 225 * 75 = 16875 sectors, which makes 39690000 bytes.
  return static_cast<int64_t>(layout.spans[track].sectors) * kBytesPerSector;
}

const char* Drives::id(uint32_t drive, uint32_t kind, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return nullptr;
  if (kind != BASS_CDID_CDDB && kind != BASS_CDID_TEXT) {
    error = BASS_ERROR_ILLTYPE;
    return nullptr;
  }
  CdIo_t* cdio = discLocked(*e, false, error);
  DiscLayout layout;
  if (!cdio || !readLayout(cdio, layout)) {
    error = BASS_ERROR_NOCD;
    return nullptr;
  }
  if (kind == BASS_CDID_CDDB) {
    // Stored in the entry so that the returned pointer outlives this call; the next identification
    // of the same drive overwrites it.
    e->idText = cddbQueryText(layout.offsets, layout.leadout);
    return e->idText.c_str();
  }
  cdtext_t* text = cdio_get_cdtext(cdio);
  std::vector<std::pair<std::string, std::string>> entries;
  if (text) {
    const int first = cdio_get_first_track_num(cdio);
    const struct {
      cdtext_field_t field;
      const char* key;
    } fields[] = {{CDTEXT_FIELD_TITLE, "TITLE"}, {CDTEXT_FIELD_PERFORMER, "PERFORMER"}};
    // Key numbers: 0 for the disc, then 1.. for the tracks in disc order.
    for (size_t i = 0; i <= layout.spans.size(); ++i) {
      // CD-TEXT is looked up by the disc's own track number, while the key counts from 1. On a
      // disc that starts at track 5, i = 1 reads track 5 but is stored as TITLE1.
      const auto t = static_cast<track_t>(i == 0 ? 0 : first + static_cast<int>(i) - 1);
      for (const auto& f : fields) {
        const char* value = cdtext_get_const(text, f.field, t);
        if (value && *value) entries.emplace_back(f.key + std::to_string(i), cleanCdText(value));
      }
    }
  }
  // Reached both without any CD-TEXT and when it holds neither titles nor performers.
  if (entries.empty()) {
    error = BASS_ERROR_NOTAVAIL;
    return nullptr;
  }
  e->idText = buildCdTextBlock(entries);
  // The block has zero bytes between its strings, so a reader goes on to the empty string and must
  // not stop at the first zero.
  return e->idText.data();
}

// Until the reader is made, this function owns the handle and destroys it on each early return.
// From then on the reader owns it, so the later failure path leaves it alone.
std::unique_ptr<CdSource> Drives::openStream(uint32_t drive, uint32_t track, bool decodeOnly, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return nullptr;
  // The stream reads through its own handle: releasing the drive leaves a playing stream alone.
  CdIo_t* cdio = openDisc(*e);
  DiscLayout layout;
  if (!cdio || !readLayout(cdio, layout)) {
    if (cdio) cdio_destroy(cdio);
    error = BASS_ERROR_NOCD;
    return nullptr;
  }
  if (track >= layout.spans.size() || layout.spans[track].sectors < 0) {
    cdio_destroy(cdio);
    error = BASS_ERROR_CDTRACK;
    return nullptr;
  }
  std::unique_ptr<SectorReader> reader = ParanoiaReader::open(cdio, decodeOnly);
  if (!reader) {
    error = BASS_ERROR_NOCD;
    return nullptr;
  }
  // Only images need the wrapper, as their files stay readable with the simulated door open.
  if (e->image) reader = std::make_unique<ImageReader>(std::move(reader), e->imageOpen);
  auto source = std::make_unique<CdSource>(std::move(reader), layout.spans, drive);
  // The result can be ignored, because the track was checked against the same layout above.
  source->setTrack(track);
  return source;
}

bool Drives::setSpeed(uint32_t drive, float speed, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return false;
  if (e->image) return true;  // an image reads as fast as the file system
  DeviceFd fd(e->path);
  // Turns KB/s into a multiple of single speed: 1411.2 gives 8. The driver takes 0 as its fastest
  // setting, so only negative speeds may produce it; 50 KB/s would round to 0 and is raised to 1.
  const int times = speed < 0 ? 0 : std::max(1, static_cast<int>(std::lround(speed / 176.4f)));
  if (fd.get() < 0 || ::ioctl(fd.get(), CDROM_SELECT_SPEED, times) != 0) {
    error = BASS_ERROR_NOTAVAIL;
    return false;
  }
  return true;
}

bool Drives::door(uint32_t drive, uint32_t action, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = entryLocked(drive, error);
  if (!e) return false;
  if (action > BASS_CD_DOOR_UNLOCK) {
    error = BASS_ERROR_ILLPARAM;
    return false;
  }
  if (action == BASS_CD_DOOR_OPEN) {
    // The cached handle describes the disc that is about to leave. If the door then stays shut,
    // the next call that needs the disc just opens it again.
    closeLocked(*e);
    e->idText.clear();
  }
  if (e->image) {
    if (action == BASS_CD_DOOR_OPEN && e->locked) {
      error = BASS_ERROR_BUSY;
      return false;
    }
    // Relies on the order of the action values: close and open are 0 and 1, lock and unlock are 2
    // and 3.
    if (action <= BASS_CD_DOOR_OPEN) *e->imageOpen = action == BASS_CD_DOOR_OPEN;
    else e->locked = action == BASS_CD_DOOR_LOCK;
    return true;
  }
  DeviceFd fd(e->path);
  // Starts as a failure, so a device that could not be opened ends in the same error as a refused
  // ioctl.
  int rc = -1;
  if (fd.get() >= 0) {
    switch (action) {
      case BASS_CD_DOOR_CLOSE: rc = ::ioctl(fd.get(), CDROMCLOSETRAY, 0); break;
      case BASS_CD_DOOR_OPEN: rc = ::ioctl(fd.get(), CDROMEJECT, 0); break;
      default: rc = ::ioctl(fd.get(), CDROM_LOCKDOOR, action == BASS_CD_DOOR_LOCK ? 1 : 0); break;
    }
  }
  if (rc != 0) {
    error = BASS_ERROR_BUSY;
    return false;
  }
  // Recorded only after the drive has accepted the request, since doorIsLocked answers from this
  // field and does not ask the drive.
  if (action >= BASS_CD_DOOR_LOCK) e->locked = action == BASS_CD_DOOR_LOCK;
  return true;
}

bool Drives::doorIsOpen(uint32_t drive) {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = 0;
  Entry* e = entryLocked(drive, error);
  if (!e) return false;
  if (e->image) return *e->imageOpen;
  // A drive that cannot be asked gives -1 and so counts as closed.
  return driveStatus(e->path) == CDS_TRAY_OPEN;
}

bool Drives::doorIsLocked(uint32_t drive) {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = 0;
  Entry* e = entryLocked(drive, error);
  return e && e->locked;
}

bool Drives::isReady(uint32_t drive) {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = 0;
  Entry* e = entryLocked(drive, error);
  if (!e) return false;
  if (e->image) {
    if (*e->imageOpen) return false;
    // Tests only that the cue file can be opened. Its content is not parsed, so a ready image may
    // still fail to give a track count.
    std::ifstream cue(e->path);
    return cue.good();
  }
  return driveStatus(e->path) == CDS_DISC_OK;
}

void Drives::setImages(const std::string& list) {
  std::lock_guard<std::mutex> lock(mutex_);
  images_ = list;
  // From now on the environment variable is ignored, even if the list is empty.
  imagesSet_ = true;
  // Rescans at once, so the new numbering holds from the next call. Open streams go on, because
  // they own their readers.
  scanLocked();
}

}  // namespace platform::audio::cd
