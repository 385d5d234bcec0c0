/*
 * Runs the blocking parts of opening a station on a worker thread and passes the finished stream
 * back under a mutex. start launches the worker, which connects, waits for the buffer to fill,
 * reports headers and title, then parks the stream in opened_ until takeOpened collects it or
 * cancel frees it. The generation number travels with the reports of an opening, so results of an
 * older one can be told apart. The library's callbacks run beside this and reach the object
 * through their user pointer, which is why the values they read are atomics.
 */
#include "player/radio/RadioOpener.h"

#include <chrono>
#include <cstring>

#include "player/radio/RadioList.h"
#include "player/shell/PlayerInfo.h"

namespace lirano::radio {

using namespace lirano::shell;

// ---- the opener ----

bool RadioOpener::start(const std::string& url, quint64 generation) {
  // The exchange tests and sets in one step, so two calls can't both get past it.
  if (opening_.exchange(true)) return false;
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (thread_.joinable()) thread_.join();  // the previous opener has ended (opening_ was false)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset before the thread exists; done inside the worker, it could wipe out a cancel that came
    // right after the start.
    cancelled_ = false;
    if (opened_) BASS_StreamFree(opened_);  // opened but never taken: an older generation
    opened_ = 0;
  }
  // The download callback receives only the object pointer, so the generation for its status
  // reports must be set before the connection begins.
  openingGeneration_ = generation;
  thread_ = std::thread([this, url, generation] { OpenRadioStream(url, generation); });
  return true;
}

HSTREAM RadioOpener::takeOpened(quint64 generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A stream of another generation stays parked here; the next start or cancel frees it.
  if (!opened_ || openedGeneration_ != generation) return 0;
  HSTREAM stream = opened_;
  opened_ = 0;
  return stream;
}

void RadioOpener::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the same lock as the worker's hand-over: either the stream is already parked and
  // freed below, or the worker sees the flag and frees it itself.
  cancelled_ = true;
  if (opened_) BASS_StreamFree(opened_);
  opened_ = 0;
  current_ = 0;
}

void RadioOpener::waitForOpener() {
  cancel();
  // The flag ends the buffering loop, but a connection attempt under way has to return first, so
  // this can take a while.
  if (thread_.joinable()) thread_.join();
  cancel();
}

void RadioOpener::OpenRadioStream(std::string url, quint64 generation) {
  auto cancelled = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  };
  // 1. (The UI thread freed the old stream before starting this thread.)
  report(InfoRadioConnecting, 0, QString(), generation);
  // 2.
  HSTREAM stream = BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_STATUS, &RadioOpener::RadioDownloadProc, this);
  if (!stream) {
    report(InfoRadioOpenFailed, BASS_ErrorGetCode(), QString(), generation);
    opening_ = false;
    return;
  }
  // 3., 4. Buffering, with a pause between looks and a limit on the wait.
  report(InfoRadioBuffering, 6, QString(), generation);
  const QWORD length = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBufferingLimitMs);
  // The library returns -1 for a position it can't give; without a usable length there is no
  // percentage, and the wait is skipped.
  if (length != static_cast<QWORD>(-1) && length > 0) {
    while (!cancelled() && std::chrono::steady_clock::now() < deadline) {
      const QWORD downloaded = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_DOWNLOAD);
      const QWORD current = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CURRENT);
      // Share of the buffer downloaded but not yet decoded: 48000 downloaded, 16000 read and a
      // length of 64000 give 50. The comparison keeps the unsigned subtraction from wrapping, and
      // also yields 0 when the read position is -1.
      qint64 progress = downloaded >= current && downloaded != static_cast<QWORD>(-1)
                            ? static_cast<qint64>((downloaded - current) * 100 / length)
                            : 0;
      if (progress == 0) {
        const QWORD wma = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_WMA_BUFFER);
        if (wma != static_cast<QWORD>(-1)) progress = static_cast<qint64>(wma);
      }
      report(InfoRadioBuffering, progress, QString(), generation);
      // A closed connection brings no more data, so waiting on would be pointless.
      if (progress > 90 || BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // 5.
  report(InfoRadioWmaPlaying, 0, QString(), generation);
  // 6.
  const char* block = BASS_ChannelGetTags(stream, BASS_TAG_ICY);
  if (!block) block = BASS_ChannelGetTags(stream, BASS_TAG_HTTP);
  for (const auto& [code, text] : headerReports(tagStrings(block))) report(code, 0, text, generation);
  // 7. Title and metadata callbacks; the UI thread attaches the equalizer and starts playback.
  ReadStreamTitle(stream, generation);
  // Which event fires depends on the stream's tag format, so all three lead to the same callback,
  // which ignores them until current_ names this stream.
  for (DWORD type : {DWORD{BASS_SYNC_META}, DWORD{BASS_SYNC_OGG_CHANGE}, DWORD{BASS_SYNC_WMA_META}})
    BASS_ChannelSetSync(stream, type, 0, &RadioOpener::RadioMetaSync, this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) {
      BASS_StreamFree(stream);
      stream = 0;
    } else {
      opened_ = stream;
      openedGeneration_ = generation;
      // The title callbacks of this stream count from now on, before the UI thread takes it.
      current_ = stream;
      currentGeneration_ = generation;
    }
  }
  // Reported after the lock is released, because a reporter that called takeOpened directly would
  // otherwise deadlock on the mutex.
  if (stream) report(kInfoRadioOpened, stream, QString(), generation);
  // 8.
  opening_ = false;
}

// The first kind of tag present decides. If it holds no title, nothing is reported and the shown
// title stays; the fallback text is for streams with none of the three.
void RadioOpener::ReadStreamTitle(HSTREAM stream, quint64 generation) {
  if (const char* meta = BASS_ChannelGetTags(stream, BASS_TAG_META)) {
    if (auto title = shoutcastTitle(meta)) report(InfoRadioTitle, 0, *title, generation);
    return;
  }
  if (const char* comments = BASS_ChannelGetTags(stream, BASS_TAG_OGG)) {
    if (auto title = oggTitle(tagStrings(comments))) report(InfoRadioTitle, 0, *title, generation);
    return;
  }
  if (const char* tag = BASS_ChannelGetTags(stream, BASS_TAG_WMA_META)) {
    if (auto title = wmaTitle(tag)) report(InfoRadioTitle, 0, *title, generation);
    return;
  }
  report(InfoRadioTitle, 0, QStringLiteral("No META Data"), generation);
}

void RadioOpener::RadioDownloadProc(const void* buffer, DWORD length, void* user) {
  auto* self = static_cast<RadioOpener*>(user);
  if (!self) return;
  // With BASS_STREAM_STATUS a zero length marks a server status line instead of audio data; the
  // length says nothing about the text, so the scan is capped at 1024 bytes.
  if (buffer && length == 0) {
    const char* text = static_cast<const char*>(buffer);
    self->report(InfoRadioServerStatus, 0, QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, 1024))),
                 self->openingGeneration_.load());
    return;
  }
  if (buffer) {
    std::string error;
    uint64_t failed = 0;
    // Dump reports carry generation 0, since the dump's own number identifies them.
    if (!self->dump_.write(buffer, length, error, failed))
      self->report(kInfoRecordWriteFailed, static_cast<qint64>(failed), QString::fromLocal8Bit(error), 0);
  } else if (uint64_t number = 0; self->dump_.ended(number)) {
    self->report(InfoRecordDumpEnded, static_cast<qint64>(number), QString(), 0);
  }
}

void RadioOpener::RadioMetaSync(HSYNC, DWORD channel, DWORD, void* user) {
  auto* self = static_cast<RadioOpener*>(user);
  // After a cancel current_ is 0, which matches no stream, so late events of a freed one are
  // dropped.
  if (!self || channel != self->current_.load()) return;
  self->ReadStreamTitle(channel, self->currentGeneration_.load());
}

}  // namespace lirano::radio
