#include "platform/audio/engine/Encoder.h"

#include "platform/audio/WaveHeader.h"
#include "platform/process/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <vector>

namespace platform::audio {
namespace {

// A program that takes no input for this long while its data is being finished is killed.
constexpr auto kStallLimit = std::chrono::seconds(30);
constexpr int kPollMs = 200;

WaveFormat pcm16(const Encoder::Format& format) {
  WaveFormat wave;
  wave.rate = format.rate;
  wave.chans = static_cast<uint16_t>(format.chans);
  return wave;
}

// A write to a pipe whose reader has gone raises SIGPIPE in the writing thread; the writer threads
// block it and take a pending one back, so it never reaches the process.
void blockBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
void dropPendingBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {
  }
}

std::string currentFolder() {
  std::vector<char> buffer(PATH_MAX);
  return ::getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

Encoder::Encoder(HENCODE handle, DWORD channel, DWORD flags, Format format)
    : handle_(handle), channel_(channel), flags_(flags), format_(format) {}

std::shared_ptr<Encoder> Encoder::start(HENCODE handle, DWORD channel, const std::string& commandLine, DWORD flags,
                                        Format format, int& error) {
  if (format.rate == 0 || format.chans == 0 || format.chans > 32) {
    error = BASS_ERROR_FORMAT;
    return nullptr;
  }
  std::shared_ptr<Encoder> encoder(new Encoder(handle, channel, flags, format));
  if (flags & BASS_ENCODE_PCM) {
    encoder->pcmFile_ = true;
    encoder->fd_ = ::open(commandLine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (encoder->fd_ < 0) {
      error = BASS_ERROR_FILEOPEN;
      return nullptr;
    }
  } else {
    const std::vector<std::string> argv = process::splitCommandLine(commandLine);
    if (argv.empty()) {
      error = BASS_ERROR_ILLPARAM;
      return nullptr;
    }
    process::SpawnOptions options;
    options.folder = currentFolder();
    options.inputPipe = true;
    options.quiet = true;
    options.collectExit = true;
    const process::Spawned child = process::spawnProgram(argv, options);
    if (child.pid == 0) {
      error = BASS_ERROR_FILEOPEN;
      return nullptr;
    }
    encoder->pid_ = child.pid;
    encoder->fd_ = child.input;
    ::fcntl(encoder->fd_, F_SETFL, ::fcntl(encoder->fd_, F_GETFL) | O_NONBLOCK);
    // A larger pipe: fewer switches between the writer and the program (the system may refuse).
    ::fcntl(encoder->fd_, F_SETPIPE_SZ, 1 << 20);
  }
  encoder->writer_ = std::thread([raw = encoder.get()] { raw->run(); });
  error = BASS_OK;
  return encoder;
}

Encoder::~Encoder() {
  stop();
  if (writer_.joinable()) writer_.join();
}

void Encoder::feed(const float* samples, int64_t frames, bool decodeOnly) {
  if (frames <= 0) return;
  const size_t count = static_cast<size_t>(frames) * format_.chans;
  std::string block(count * 2, '\0');
  auto* out = reinterpret_cast<unsigned char*>(block.data());
  for (size_t i = 0; i < count; ++i) {
    const long v = std::clamp(std::lrintf(samples[i] * 32768.0f), -32768L, 32767L);
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[2 * i] = static_cast<unsigned char>(u & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ || closing_) return;
  if (!decodeOnly && queued_ + block.size() > kPlayingQueueLimit) {
    giveUp(BASS_ERROR_ENCODER);  // the encoder cannot keep up with the sound
    return;
  }
  queued_ += block.size();
  if (!queue_.empty() && queue_.back().size() < 256 * 1024) queue_.back() += block;
  else queue_.push_back(std::move(block));
  wake_.notify_one();
}

void Encoder::waitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait_for(lock, std::chrono::milliseconds(kRoomWaitMs),
                 [this] { return queued_ <= kDecodeQueueLimit || failed_ || finished_; });
}

bool Encoder::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_ && !finished_;
}

void Encoder::giveUp(int error) {
  if (!failed_) {
    failed_ = true;
    error_ = error;
  }
  queue_.clear();
  queued_ = 0;
  wake_.notify_all();
  room_.notify_all();
}

void Encoder::abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    giveUp(BASS_ERROR_ENCODER);
  }
  // The writer notices within one poll, even in a write to a program that takes nothing, and kills
  // the program instead of waiting for it (only the writer collects it, so no other process is hit).
  stop();
}

int Encoder::stop() {
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  if (!stopped_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      wake_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    stopped_ = true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool Encoder::writeOut(const char* data, size_t size) {
  auto lastProgress = std::chrono::steady_clock::now();
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The program has not taken the last block yet: wait, but notice a program that is gone
      // (its exit), one that the player gave up on, and one that takes nothing while being finished.
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, kPollMs);
      std::unique_lock<std::mutex> lock(mutex_);
      if (failed_) return false;
      const bool closing = closing_;
      lock.unlock();
      if (closing && std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
        std::lock_guard<std::mutex> relock(mutex_);
        giveUp(BASS_ERROR_ENCODER);
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EPIPE) dropPendingBrokenPipe();
    std::lock_guard<std::mutex> lock(mutex_);
    giveUp(pcmFile_ ? BASS_ERROR_WRITE : BASS_ERROR_ENCODER);
    return false;
  }
  return true;
}

void Encoder::writeHeader() {
  std::string header;
  if (pcmFile_) header = waveHeader(pcm16(format_), 0);  // sizes follow at the end
  else if (!(flags_ & BASS_ENCODE_NOHEAD)) header = waveHeader(pcm16(format_), UINT64_MAX);  // length unknown
  if (!header.empty()) writeOut(header.data(), header.size());
}

void Encoder::run() {
  blockBrokenPipe();
  writeHeader();
  const uint64_t limit = wholeFrames(kWaveMaxDataBytes, format_.chans * 2);
  for (;;) {
    std::string block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return failed_ || closing_ || !queue_.empty(); });
      if (failed_) break;
      if (queue_.empty()) {
        if (closing_) break;
        // Idle: a program that ended on its own ends the encoder now, not at the next write.
        if (!pcmFile_ && !exited_) {
          int status = 0;
          if (process::waitForExit(pid_, 0, status)) {
            exited_ = true;
            exitStatus_ = status;
            giveUp(BASS_ERROR_ENCODER);
            break;
          }
        }
        continue;
      }
      block = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= block.size();
      room_.notify_all();
    }
    if (pcmFile_ && dataBytes_ + block.size() > limit) {
      const size_t fits = static_cast<size_t>(limit - dataBytes_);
      if (writeOut(block.data(), fits)) dataBytes_ += fits;
      std::lock_guard<std::mutex> lock(mutex_);
      giveUp(BASS_ERROR_FILELIMIT);
      break;
    }
    if (!writeOut(block.data(), block.size())) break;
    dataBytes_ += block.size();
  }
  if (pcmFile_) finishFile();
  else finishProgram();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  queue_.clear();
  queued_ = 0;
  room_.notify_all();
}

void Encoder::finishFile() {
  // Sizes of what was written, whole frames (a file cut by a write failure still opens).
  const uint64_t data = wholeFrames(dataBytes_, format_.chans * 2);
  const std::string header = waveHeader(pcm16(format_), data);
  bool ok = ::pwrite(fd_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  if (data != dataBytes_) ok = ::ftruncate(fd_, static_cast<off_t>(44 + data)) == 0 && ok;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok && !failed_) {
    failed_ = true;
    error_ = BASS_ERROR_WRITE;
  }
}

void Encoder::finishProgram() {
  ::close(fd_);  // the end of its input
  fd_ = -1;
  bool failedBefore;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failedBefore = failed_;
  }
  if (!exited_) {
    int status = 0;
    // A program given up on gets a moment to go by itself; a finishing one the time it needs while
    // it works (its input is closed, so a well-behaved encoder only writes out the end of its file).
    bool aborted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      aborted = aborted_;
    }
    const int waitMs = aborted ? 0 : failedBefore ? 2000 : static_cast<int>(std::chrono::milliseconds(kStallLimit).count());
    if (!process::waitForExit(pid_, waitMs, status)) {
      ::kill(pid_, SIGKILL);
      process::waitForExit(pid_, -1, status);
      status = -1;
    }
    exited_ = true;
    exitStatus_ = status;
  }
  const bool clean = exitStatus_ != -1 && WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!clean && !failed_) {
    failed_ = true;
    error_ = BASS_ERROR_ENCODER;
  }
}

}  // namespace platform::audio
