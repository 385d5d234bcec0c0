// The CD calls of the library (basscd.h).
#include "platform/audio/basscd.h"
#include "platform/audio/cd/CdDrives.h"
#include "platform/audio/engine/Engine.h"

using platform::audio::Engine;
using platform::audio::fail;
using platform::audio::succeed;
using platform::audio::cd::CdSource;
using platform::audio::cd::Drives;

namespace {

// Reports one Drives outcome in the library's manner: a failed call passes its code to fail and
// hands back the failure value, a good one calls succeed first. Both values are computed before
// the choice, so callers may cast a -1 that is then discarded.
template <typename T>
T result(bool ok, int error, T value, T failed) {
  if (!ok) return fail(error, failed);
  succeed();
  return value;
}

}  // namespace

extern "C" {

BOOL BASS_CD_GetInfo(DWORD drive, BASS_CD_INFO* info) {
  if (!info) return fail(BASS_ERROR_ILLPARAM, FALSE);
  int error = BASS_OK;
  bool ok = Drives::instance().info(drive, *info, error);
  return result<BOOL>(ok, error, TRUE, FALSE);
}

BOOL BASS_CD_Release(DWORD drive) {
  int error = BASS_OK;
  bool ok = Drives::instance().release(drive, error);
  return result<BOOL>(ok, error, TRUE, FALSE);
}

DWORD BASS_CD_GetTracks(DWORD drive) {
  int error = BASS_OK;
  int n = Drives::instance().tracks(drive, error);
  return result<DWORD>(n >= 0, error, static_cast<DWORD>(n), static_cast<DWORD>(-1));
}

DWORD BASS_CD_GetTrackLength(DWORD drive, DWORD track) {
  int error = BASS_OK;
  int64_t length = Drives::instance().trackLength(drive, track, error);
  // The cast keeps the full length: readLayout admits fewer than 500000 sectors per track, so the
  // largest value is 499999 * 2352 = 1175997648 bytes, which fits in 32 bits.
  return result<DWORD>(length >= 0, error, static_cast<DWORD>(length), static_cast<DWORD>(-1));
}

const char* BASS_CD_GetID(DWORD drive, DWORD id) {
  int error = BASS_OK;
  const char* text = Drives::instance().id(drive, id, error);
  // The pointer leads into the drive's own entry, not to a copy made for the caller.
  return result<const char*>(text != nullptr, error, text, nullptr);
}

HSTREAM BASS_CD_StreamCreate(DWORD drive, DWORD track, DWORD flags) {
  Engine& engine = Engine::instance();
  if (!engine.initialised()) return fail(BASS_ERROR_INIT, HSTREAM{0});
  if (flags & ~static_cast<DWORD>(BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT)) return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
  int error = BASS_OK;
  // The decode flag does double duty: it also selects verified reading with more retries, while a
  // playable stream gets plain reads.
  auto source = Drives::instance().openStream(drive, track, (flags & BASS_STREAM_DECODE) != 0, error);
  if (!source) return fail(error, HSTREAM{0});
  HSTREAM handle = engine.addChannel(std::move(source), flags, std::string(), 0);
  if (!handle) return fail(BASS_ERROR_INIT, HSTREAM{0});
  succeed();
  return handle;
}

BOOL BASS_CD_StreamSetTrack(HSTREAM handle, DWORD track) {
  auto ch = Engine::instance().channel(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
  // Held over both the track change and the rewind, so that no other holder of the channel's mutex
  // sees the new track with the old position.
  std::lock_guard<std::mutex> lock(ch->mutex());
  // The handle may belong to a channel with another kind of source, which has no tracks; the cast
  // then gives null.
  auto* source = dynamic_cast<CdSource*>(&ch->source());
  if (!source) return fail(BASS_ERROR_NOTAVAIL, FALSE);
  if (!source->setTrack(track)) return fail(BASS_ERROR_CDTRACK, FALSE);
  if (ch->setPositionBytes(0) != BASS_OK) return fail(BASS_ERROR_POSITION, FALSE);
  return succeed();
}

DWORD BASS_CD_StreamGetTrack(HSTREAM handle) {
  auto ch = Engine::instance().channel(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, static_cast<DWORD>(-1));
  std::lock_guard<std::mutex> lock(ch->mutex());
  auto* source = dynamic_cast<CdSource*>(&ch->source());
  if (!source) return fail(BASS_ERROR_NOTAVAIL, static_cast<DWORD>(-1));
  succeed();
  // Track 3 on drive 1 gives 0x00010003.
  return (source->track() & 0xFFFF) | (source->drive() << 16);
}

BOOL BASS_CD_SetSpeed(DWORD drive, float speed) {
  int error = BASS_OK;
  bool ok = Drives::instance().setSpeed(drive, speed, error);
  return result<BOOL>(ok, error, TRUE, FALSE);
}

BOOL BASS_CD_Door(DWORD drive, DWORD action) {
  int error = BASS_OK;
  bool ok = Drives::instance().door(drive, action, error);
  return result<BOOL>(ok, error, TRUE, FALSE);
}

// These three queries leave the error code alone, and a drive number that does not exist simply
// reads as FALSE.
BOOL BASS_CD_DoorIsOpen(DWORD drive) { return Drives::instance().doorIsOpen(drive) ? TRUE : FALSE; }
BOOL BASS_CD_DoorIsLocked(DWORD drive) { return Drives::instance().doorIsLocked(drive) ? TRUE : FALSE; }
BOOL BASS_CD_IsReady(DWORD drive) { return Drives::instance().isReady(drive) ? TRUE : FALSE; }

BOOL BASS_CD_SetImages(const char* list) {
  // A null list must be replaced here, because a std::string cannot be built from a null pointer.
  Drives::instance().setImages(list ? list : "");
  return succeed();
}

}  // extern "C"
