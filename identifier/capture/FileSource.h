// An AudioSource that reads an audio file of any format FFmpeg decodes, resampled to 44100 Hz mono.
// It delivers either at the pace of a live input (for trying the identification without a sound
// card) or as fast as it is read (for tools, the service's indexer and tests).
#pragma once

#include "identifier/capture/AudioSource.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace soniqa {

class FileSource : public AudioSource {
 public:
  static constexpr int kSampleRate = 44100;
  enum class Pace { RealTime, AsFastAsRead };

  FileSource();
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file and finds its first audio stream. Returns 0 or a negative FFmpeg error code
  // (errorText explains it). An open file is closed first.
  int open(const std::string& path, Pace pace);
  void close();

  // Delivers the next count samples. In real time it first waits until they would have been
  // captured, counted from open. The last read of the file is filled up with silence and closes the
  // source. Returns 0, -1 when not open, or an FFmpeg error code (the source is then closed).
  int read(int count, float* out) override;
  // Appends all the samples not yet delivered to out, decoded and resampled straight onto its end
  // (no silence after the last), whatever the pace, and closes the source. Returns 0, -1 when not
  // open, or an FFmpeg error code (out then holds what came before the error).
  int readRest(std::vector<float>& out);
  // Real time: skips to the sound that is "playing" now. As fast as read: now is where reading is.
  int skipToNow() override;
  // Samples in the file as its container announces them (0 when unknown or closed).
  int length() override;

  // Samples delivered or skipped since open.
  long long position() const { return position_; }
  static std::string errorText(int code);

 private:
  struct Decoder;
  int fill(size_t wanted);
  size_t buffered() const;
  void discard(size_t samples);

  std::unique_ptr<Decoder> decoder_;
  Pace pace_ = Pace::AsFastAsRead;
  std::chrono::steady_clock::time_point openedAt_;
  long long position_ = 0;
};

}  // namespace soniqa
