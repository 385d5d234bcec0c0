/*
 * Pulls the bytes of one audio segment from a BASS decoding stream block by block, either through
 * an encoder attached to that stream or into a WAVE file written here. A file conversion opens the
 * source and then makes the temporary file; a CD rip brings its own stream and skips the opening.
 * After a block the caller's hook lets events run, and those may call cancel(), which lets go of
 * the handles under the running loop, so the loops test cancelled_ before they touch the stream
 * again. Once work on the temporary file has begun, finish() settles whether it replaces the
 * target.
 */
#include "player/convert/ConversionJob.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/audio/WaveHeader.h"
#include "platform/audio/bassenc.h"
#include "player/convert/EncoderCommands.h"

namespace lirano::convert {
namespace {

// Needs end > start, or it divides by zero; open() and ripStream() turn empty ranges away first. A
// position below the start counts as 0. With start 1000, end 5000 and position 2000 it gives 1000
// * 100 / 4000, so "Done 25%".
QString percentText(const QString& prefix, QWORD position, QWORD start, QWORD end) {
  const QWORD done = position > start ? position - start : 0;
  return prefix + "Done " + QString::number(std::min<QWORD>(done * 100 / (end - start), 100)) + "%";
}

}  // namespace

// Compares device and inode numbers: stat follows links, so two spellings of one path arrive at
// the same pair.
bool sameFile(const QString& target, const QString& source) {
  struct stat a {}, b {};
  if (::stat(QFile::encodeName(target).constData(), &a) != 0) return false;
  if (::stat(QFile::encodeName(source).constData(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

ConversionJob::~ConversionJob() { cancel(); }

void ConversionJob::freeStream() {
  if (stream_) BASS_StreamFree(stream_);
  stream_ = 0;
}

void ConversionJob::cancel() {
  // With nothing in hand the flag stays as it was, so a call on an idle job does not mark it
  // cancelled.
  if (!stream_ && !ripStream_ && temporary_.isEmpty()) return;
  cancelled_ = true;
  if (ripStream_) BASS_Encode_Abort(ripStream_);
  ripStream_ = 0;
  if (stream_) BASS_Encode_Abort(stream_);  // the program is gone before its file goes
  freeStream();
  if (!temporary_.isEmpty()) QFile::remove(temporary_);
  // Cleared so that finish(), which the interrupted loop still calls, finds no file to remove.
  temporary_.clear();
}

// On success stream_ is left open at the segment's start; on failure it is 0 again, so callers
// just return the result. Seconds become bytes of decoded audio: at 44100 Hz, 16 bits, stereo, a
// second is 176400 bytes, so startSec 180 and endSec 240 give 31752000 to 42336000.
ConversionJob::Result ConversionJob::open(const QString& target, const QString& source, int endSec, int startSec,
                                          Segment& segment) {
  if (sameFile(target, source)) return {Outcome::SameFile, 0, {}};
  stream_ = BASS_StreamCreateFile(QFile::encodeName(source).constData(), 0, 0, BASS_STREAM_DECODE);
  if (!stream_) return {Outcome::OpenFailed, BASS_ErrorGetCode(), {}};
  BASS_ChannelGetInfo(stream_, &segment.info);
  const QWORD length = BASS_ChannelGetLength(stream_, BASS_POS_BYTE);
  segment.start = startSec < 0 ? 0 : BASS_ChannelSeconds2Bytes(stream_, startSec);
  segment.end = endSec < 0 ? length : std::min(length, BASS_ChannelSeconds2Bytes(stream_, endSec));
  // Equal starts of two CUE tracks, a track past the file's end: nothing to convert (and no division
  // by an empty length).
  if (length == static_cast<QWORD>(-1) || segment.end <= segment.start) {
    freeStream();
    return {Outcome::EmptySegment, 0, {}};
  }
  if (segment.start && !BASS_ChannelSetPosition(stream_, segment.start, BASS_POS_BYTE)) {
    // Read before the stream is freed, because the next BASS call sets the error code anew.
    const int code = BASS_ErrorGetCode();
    freeStream();
    return {Outcome::OpenFailed, code, {}};
  }
  return {};
}

bool temporaryBeside(const QString& target, QString& path, QString& error) {
  // Beside the target: the same file system, so the finished file is moved, never copied.
  const QFileInfo info(target);
  QTemporaryFile file(info.absolutePath() + "/.lirano-XXXXXX." + info.suffix() + ".part");
  // The file has to outlive this object, which would otherwise delete it on return; from here on
  // the caller must move or remove it.
  file.setAutoRemove(false);
  if (!file.open()) {
    error = file.errorString();
    return false;
  }
  path = file.fileName();
  return true;
}

bool moveIntoPlace(const QString& temporary, const QString& target, QString& error) {
  // QTemporaryFile creates files that only their owner can read, so the finished one gets ordinary
  // rights before it appears under its final name.
  QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  // One step that replaces the old target only when it succeeds.
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

ConversionJob::Result ConversionJob::makeTemporary(const QString& target) {
  QString error;
  if (!temporaryBeside(target, temporary_, error)) return {Outcome::WriteFailed, 0, error};
  return {};
}

// Takes the path out of temporary_ first, so a later cancel() or the destructor finds nothing to
// undo. A cancel outranks whatever result the loop brought.
ConversionJob::Result ConversionJob::finish(const QString& target, Result result) {
  freeStream();
  const QString temporary = std::exchange(temporary_, QString());
  if (cancelled_) {
    if (!temporary.isEmpty()) QFile::remove(temporary);  // cancel() may have removed it already
    return {Outcome::Cancelled, 0, {}};
  }
  // FileLimit is not ok(), yet its file is playable up to the cut, so it is moved into place like
  // a finished one.
  if (!result.ok() && result.outcome != Outcome::FileLimit) {
    QFile::remove(temporary);
    return result;
  }
  if (QString why; !moveIntoPlace(temporary, target, why)) {
    QFile::remove(temporary);
    return {Outcome::MoveFailed, 0, why};
  }
  return result;
}

ConversionJob::Result ConversionJob::convertWithEncoder(const QString& target, const QString& source, int endSec,
                                                        int startSec, int format, int bitrateIndex,
                                                        const QString& prefix) {
  cancelled_ = false;
  Segment segment;
  if (Result opened = open(target, source, endSec, startSec, segment); !opened.ok()) return opened;
  if (Result made = makeTemporary(target); !made.ok()) {
    // finish() is not reached on this path, and a handle left in stream_ would keep running()
    // true.
    freeStream();
    return made;
  }
  return encode(stream_, false, target, format, bitrateIndex, segment.start, segment.end, prefix);
}

ConversionJob::Result ConversionJob::encode(HSTREAM stream, bool borrowed, const QString& target, int format,
                                            int bitrateIndex, QWORD start, QWORD end, const QString& prefix) {
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(stream, &info);
  const EncoderCommand command = encoderCommand(format, bitrateIndex, temporary_, info.freq, info.chans);
  if (command.commandLine.isEmpty() ||
      !BASS_Encode_Start(stream, QFile::encodeName(command.commandLine).constData(), command.flags, nullptr, nullptr))
    return finish(target, {Outcome::StartFailed, BASS_ErrorGetCode(), {}});
  // Set only once the encoder runs: it makes running() true and tells cancel() which encoder to
  // abort without freeing the stream.
  if (borrowed) ripStream_ = stream;

  Result result;
  std::vector<char> buffer(kBlockBytes);
  while (BASS_ChannelIsActive(stream)) {
    const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    if (position >= end) break;
    // The last block stops at the segment's end.
    const DWORD want = static_cast<DWORD>(std::min<QWORD>(kBlockBytes, end - position));
    // Pulling the data is what feeds the encoder, which BASS runs on the stream's output; the
    // buffer's content is not used here.
    const DWORD got = BASS_ChannelGetData(stream, buffer.data(), want);
    if (hooks_.letEventsRun) hooks_.letEventsRun();
    // cancel() may have freed the stream during the events, so this test comes before the next
    // BASS call on it.
    if (cancelled_) return finish(target, {});
    if (!BASS_Encode_IsActive(stream)) {
      result = {Outcome::EncoderFailed, BASS_ERROR_ENCODER, {}};
      break;
    }
    if (got == static_cast<DWORD>(-1) || got == 0) break;
    progress(percentText(prefix, BASS_ChannelGetPosition(stream, BASS_POS_BYTE), start, end));
  }
  if (result.ok()) progress(prefix + "Done 100%");
  // The encoder's own end: its file is complete (or its failure known) before the move.
  if (!BASS_Encode_Stop(stream) && result.ok()) result = {Outcome::EncoderFailed, BASS_ErrorGetCode(), {}};
  ripStream_ = 0;
  return finish(target, result);
}

ConversionJob::Result ConversionJob::convertToWave(const QString& target, const QString& source, int endSec,
                                                   int startSec, const QString& prefix) {
  cancelled_ = false;
  Segment segment;
  if (Result opened = open(target, source, endSec, startSec, segment); !opened.ok()) return opened;
  progress(prefix + "Opening file ...");
  if (Result made = makeTemporary(target); !made.ok()) {
    freeStream();
    return made;
  }
  QFile file(temporary_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return finish(target, {Outcome::WriteFailed, 0, file.errorString()});

  float frequency = 0;
  BASS_ChannelGetAttribute(stream_, BASS_ATTRIB_FREQ, &frequency);
  const uint32_t rate = static_cast<uint32_t>(frequency);
  const uint16_t chans = static_cast<uint16_t>(segment.info.chans);
  // The samples are written just as the decoder delivers them, so the header must state the
  // stream's own format; without either flag BASS decodes to 16 bits.
  const uint16_t bits = (segment.info.flags & BASS_SAMPLE_FLOAT) ? 32 : (segment.info.flags & BASS_SAMPLE_8BITS) ? 8 : 16;
  platform::audio::WaveFormat wave;
  wave.rate = rate;
  wave.chans = chans;
  wave.bits = bits;
  wave.floatSamples = bits == 32;  // a float stream is stored as float, not as integers
  const uint16_t blockAlign = wave.blockAlign();
  Result result;
  // The size is not known yet: a header for 0 bytes holds the place until the final one overwrites
  // it after the loop.
  const std::string header = platform::audio::waveHeader(wave, 0);
  if (file.write(header.data(), header.size()) != static_cast<qint64>(header.size()))
    result = {Outcome::WriteFailed, 0, file.errorString()};

  // A RIFF header cannot state more than 4 GiB: the file stops at the last whole frame below that.
  const quint64 limit = platform::audio::wholeFrames(waveDataLimit_, blockAlign);
  quint64 written = 0;
  std::vector<char> buffer(kBlockBytes);
  while (result.ok() && BASS_ChannelIsActive(stream_)) {
    const QWORD position = BASS_ChannelGetPosition(stream_, BASS_POS_BYTE);
    if (position >= segment.end) break;
    const DWORD want = static_cast<DWORD>(std::min<QWORD>(kBlockBytes, segment.end - position));
    const DWORD got = BASS_ChannelGetData(stream_, buffer.data(), want);
    if (got == static_cast<DWORD>(-1) || got == 0) break;
    // written stays at or below limit, so the subtraction cannot wrap round. If less fits than was
    // read, audio is left over and the result is FileLimit; a segment that ends exactly at the
    // limit is still Done.
    const quint64 fits = std::min<quint64>(got, limit - written);
    if (file.write(buffer.data(), static_cast<qint64>(fits)) != static_cast<qint64>(fits)) {
      result = {Outcome::WriteFailed, 0, file.errorString()};
      break;
    }
    written += fits;
    if (fits < got) {
      result = {Outcome::FileLimit, 0, {}};
      break;
    }
    if (hooks_.letEventsRun) hooks_.letEventsRun();
    if (cancelled_) return finish(target, {});
    progress(percentText(prefix, BASS_ChannelGetPosition(stream_, BASS_POS_BYTE), segment.start, segment.end));
  }
  if (result.ok()) progress(prefix + "Done 100%");
  freeStream();
  progress(prefix + "Closing file ...");
  const std::string sizes = platform::audio::waveHeader(wave, written);
  const bool sized = file.seek(0) && file.write(sizes.data(), sizes.size()) == static_cast<qint64>(sizes.size());
  if (!file.flush() || !sized) {
    // An earlier write failure keeps its own text. A file cut at the limit becomes a failure here,
    // since its header would not state its size.
    if (result.ok() || result.outcome == Outcome::FileLimit) result = {Outcome::WriteFailed, 0, file.errorString()};
  }
  file.close();
  result = finish(target, result);
  if (result.ok()) progress(prefix + "Done");
  return result;
}

ConversionJob::Result ConversionJob::ripStream(HSTREAM stream, const QString& target, int format, int bitrateIndex,
                                               const QString& prefix) {
  cancelled_ = false;
  const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
  // BASS gives -1 when the length cannot be had; neither that nor 0 leaves a range to take a
  // percentage of.
  if (length == static_cast<QWORD>(-1) || length == 0) return {Outcome::EmptySegment, 0, {}};
  if (Result made = makeTemporary(target); !made.ok()) return made;
  return encode(stream, true, target, format, bitrateIndex, 0, length, prefix);
}

}  // namespace lirano::convert
