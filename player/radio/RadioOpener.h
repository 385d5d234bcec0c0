// Opening a station off the user-interface thread, and the audio library's callbacks of the radio
// stream. Everything here reports to the form through a reporter (the form's PlayerInfoMessage) and
// never touches the form's state: the opened stream is handed over and stored by the UI thread.
#pragma once

#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/bass.h"
#include "player/radio/RadioDump.h"

namespace lirano::radio {

// Report code of the hand-over of an opened stream (value = the stream handle).
constexpr int kInfoRadioOpened = 40;

// Report code of a failed write of the direct dump (value = the dump's number, text = the system's
// reason; the dump was closed).
constexpr int kInfoRecordWriteFailed = 41;

class RadioOpener {
 public:
  using Reporter = std::function<void(int code, qint64 value, const QString& text, quint64 generation)>;

  explicit RadioOpener(Reporter reporter) : reporter_(std::move(reporter)) {}
  ~RadioOpener() { waitForOpener(); }
  RadioOpener(const RadioOpener&) = delete;
  RadioOpener& operator=(const RadioOpener&) = delete;

  // RadioThread != 0: an open is in progress.
  bool opening() const { return opening_.load(); }
  // Starts OpenRadioStream on a thread of its own; false (nothing started) while one runs.
  bool start(const std::string& url, quint64 generation);
  // The stream opened under `generation`, handed over once; 0 when there is none (or it was dropped).
  HSTREAM takeOpened(quint64 generation);
  // Stop or mode change: a stream still being opened is freed instead of handed over.
  void cancel();
  // Shutdown: waits for the opener thread to end.
  void waitForOpener();

  // The stream the form plays: metadata callbacks of other streams are ignored.
  void setCurrentStream(HSTREAM stream, quint64 generation) {
    current_ = stream;
    currentGeneration_ = generation;
  }
  RadioDump& dump() { return dump_; }

  // Reads the title tags of a stream and reports code 7.
  void ReadStreamTitle(HSTREAM stream, quint64 generation);
  static void RadioDownloadProc(const void* buffer, DWORD length, void* user);
  static void RadioMetaSync(HSYNC sync, DWORD channel, DWORD data, void* user);

  // Buffering gives up waiting after this long and plays what has come.
  static constexpr int kBufferingLimitMs = 20000;

 private:
  void OpenRadioStream(std::string url, quint64 generation);
  void report(int code, qint64 value, const QString& text, quint64 generation) { reporter_(code, value, text, generation); }

  Reporter reporter_;
  std::atomic<bool> opening_{false};
  std::thread thread_;
  std::mutex mutex_;
  bool cancelled_ = false;
  HSTREAM opened_ = 0;
  quint64 openedGeneration_ = 0;
  std::atomic<quint64> openingGeneration_{0};
  std::atomic<HSTREAM> current_{0};
  std::atomic<quint64> currentGeneration_{0};
  RadioDump dump_;
};

}  // namespace lirano::radio
