// The channel calls: play state, positions, data, levels, attributes, callbacks and effects.
#include "platform/audio/bass.h"
#include "platform/audio/engine/Engine.h"

#include <cmath>

using platform::audio::Channel;
using platform::audio::DueSync;
using platform::audio::Engine;
using platform::audio::fail;
using platform::audio::succeed;

namespace {

// Channels are handed out as shared pointers, so one stays alive for the length of a call even if
// another thread frees its handle meanwhile. The error is set here, so callers only return their
// own failure value.
std::shared_ptr<Channel> lookup(DWORD handle) {
  auto ch = Engine::instance().channel(handle);
  if (!ch) platform::audio::setError(BASS_ERROR_HANDLE);
  return ch;
}

// Sets no error itself: the effect may be unknown or its channel already gone, and callers report
// both as a bad handle.
std::shared_ptr<Channel> lookupFxOwner(HFX fx) {
  DWORD owner = Engine::instance().fxOwner(fx);
  return owner ? Engine::instance().channel(owner) : nullptr;
}

bool knownSyncType(DWORD type) {
  // The top byte carries flags, not the type, so it is masked off first: 0x40000002 is tested as
  // 2.
  switch (type & 0x00ffffffu) {
    case BASS_SYNC_POS:
    case BASS_SYNC_END:
    case BASS_SYNC_META:
    case BASS_SYNC_OGG_CHANGE:
    case 0x10101:  // WMA mid-stream metadata
    case 1000:     // CD read error
      return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

BOOL BASS_StreamFree(HSTREAM handle) {
  // Freeing can block, because freeChannel waits for the encoders that are to end with the
  // channel.
  if (!Engine::instance().freeChannel(handle)) return fail(BASS_ERROR_HANDLE, FALSE);
  return succeed();
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  auto ch = lookup(handle);
  if (!ch) return static_cast<QWORD>(-1);
  std::lock_guard<std::mutex> lock(ch->mutex());
  uint64_t pos = ch->source().filePosition(mode);
  // The source reports an unsupported mode or unknown position as UINT64_MAX, which becomes an
  // error code here. The caller sees the same all-ones value either way.
  if (pos == UINT64_MAX) return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
  succeed();
  return pos;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  if (ch->isDecodeOnly()) return fail(BASS_ERROR_DECODE, FALSE);
  {
    // The channel's lock covers only the state change and is released before startPlaying takes
    // the engine's lock and attaches the channel to the mixer.
    std::lock_guard<std::mutex> lock(ch->mutex());
    ch->play(restart != 0);
  }
  Engine::instance().startPlaying(ch);
  return succeed();
}

BOOL BASS_ChannelPause(DWORD handle) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  if (ch->isDecodeOnly()) return fail(BASS_ERROR_DECODE, FALSE);
  // The heard position lags behind what is mixed. It is read before the channel's lock is taken,
  // because heardFrames needs the engine's lock.
  const uint64_t heard = Engine::instance().heardFrames();
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    // Only a playing channel can be paused. A second pause fails here, before the held position is
    // overwritten.
    if (ch->state() != Channel::State::Playing) return fail(BASS_ERROR_NOPLAY, FALSE);
    ch->holdAt(heard);
    ch->pause();
  }
  // Sound mixed ahead would otherwise go on after the pause, so the mixer is asked to flush it.
  Engine::instance().playbackChanged();
  return succeed();
}

BOOL BASS_ChannelStop(DWORD handle) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  // A decode-only channel is not played by the mixer, so it has no heard position and 0 is passed.
  // Unlike a pause, a stop does not check the state, so stopping a stopped channel succeeds.
  const uint64_t heard = ch->isDecodeOnly() ? 0 : Engine::instance().heardFrames();
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    ch->holdAt(heard);
    ch->stop();
  }
  if (!ch->isDecodeOnly()) Engine::instance().playbackChanged();
  return succeed();
}

DWORD BASS_ChannelIsActive(DWORD handle) {
  auto ch = lookup(handle);
  // An unknown handle gives the same value as a stopped channel; only the error code tells them
  // apart.
  if (!ch) return BASS_ACTIVE_STOPPED;
  const uint64_t heard = ch->isDecodeOnly() ? 0 : Engine::instance().heardFrames();
  std::lock_guard<std::mutex> lock(ch->mutex());
  succeed();
  return ch->activity(heard);
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  auto ch = lookup(handle);
  if (!ch) return static_cast<QWORD>(-1);
  if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLTYPE, static_cast<QWORD>(-1));
  std::lock_guard<std::mutex> lock(ch->mutex());
  // A negative length means unknown. It must be caught before the cast, which would turn it into a
  // huge unsigned length.
  int64_t length = ch->lengthBytes();
  if (length < 0) return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
  succeed();
  return static_cast<QWORD>(length);
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  auto ch = lookup(handle);
  if (!ch) return static_cast<QWORD>(-1);
  if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLTYPE, static_cast<QWORD>(-1));
  const uint64_t heard = ch->isDecodeOnly() ? 0 : Engine::instance().heardFrames();
  std::lock_guard<std::mutex> lock(ch->mutex());
  succeed();
  // For a playing channel this is the position being heard, not the one already decoded into the
  // buffer ahead of it.
  return ch->heardPositionBytes(heard);
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLTYPE, FALSE);
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    int rc = ch->setPositionBytes(pos);
    // A refused position returns the channel's own error code and skips the flush below, so the
    // sound already buffered goes on undisturbed.
    if (rc != BASS_OK) return fail(rc, FALSE);
  }
  if (!ch->isDecodeOnly()) Engine::instance().playbackChanged();
  return succeed();
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  auto ch = lookup(handle);
  // Failure is -1 here, while 0 is a valid result for position 0. The conversion runs without the
  // channel's lock.
  if (!ch) return -1;
  succeed();
  return ch->secondsForBytes(pos);
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  auto ch = lookup(handle);
  if (!ch) return static_cast<QWORD>(-1);
  // NaN compares false with everything, so range checks further down could let it through to an
  // integer conversion with no defined result.
  if (std::isnan(pos)) return fail(BASS_ERROR_ILLPARAM, static_cast<QWORD>(-1));
  succeed();
  return ch->bytesForSeconds(pos);
}

DWORD BASS_ChannelGetLevel(DWORD handle) {
  auto ch = lookup(handle);
  // A result of 0 can mean silence or failure; the error code decides which.
  if (!ch) return 0;
  // A decode-only channel has no output delay, so its level comes straight from its data and needs
  // no playing state.
  if (ch->isDecodeOnly()) {
    std::lock_guard<std::mutex> lock(ch->mutex());
    succeed();
    return ch->level();
  }
  const uint64_t heard = Engine::instance().heardFrames();
  std::lock_guard<std::mutex> lock(ch->mutex());
  // Playing, or its end still sounding; the level is that of the sound heard now.
  if (ch->activity(heard) != BASS_ACTIVE_PLAYING) return fail(BASS_ERROR_NOPLAY, DWORD{0});
  succeed();
  return ch->heardLevel(heard);
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
  // The pointer is checked before the handle, so a null pointer with a bad handle reports the
  // parameter error.
  if (!info) return fail(BASS_ERROR_ILLPARAM, FALSE);
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  ch->fillInfo(*info);
  return succeed();
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  if (!value) return fail(BASS_ERROR_ILLPARAM, FALSE);
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  std::lock_guard<std::mutex> lock(ch->mutex());
  if (!ch->getAttribute(attrib, *value)) return fail(BASS_ERROR_ILLTYPE, FALSE);
  return succeed();
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  std::lock_guard<std::mutex> lock(ch->mutex());
  float current = 0;
  // Reading the attribute first tells an unknown attribute (ILLTYPE) from a value that a known one
  // refuses (ILLPARAM). Both steps share one lock.
  if (!ch->getAttribute(attrib, current)) return fail(BASS_ERROR_ILLTYPE, FALSE);
  if (!ch->setAttribute(attrib, value)) return fail(BASS_ERROR_ILLPARAM, FALSE);
  return succeed();
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  auto ch = lookup(handle);
  if (!ch) return static_cast<DWORD>(-1);
  if (!ch->isDecodeOnly()) return fail(BASS_ERROR_NOTDECODE, static_cast<DWORD>(-1));
  // The top four bits must be clear, so one call can ask for at most 0x0fffffff bytes, just under
  // 256 MB. A null buffer passes the next check only with length 0.
  if (length & 0xf0000000u) return fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));  // no data flags yet
  if (!buffer && length) return fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));
  std::vector<DueSync> due;
  int64_t got;
  std::vector<std::shared_ptr<platform::audio::Encoder>> encoders;
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    // Callbacks that fall due while decoding are collected, not run, because the channel's lock is
    // held. A callback that called back into this channel would otherwise deadlock.
    got = ch->getData(buffer, length, due);
    encoders = ch->encoders();
  }
  // A decode-only channel goes at its encoders' pace (waiting outside the channel's lock).
  for (const auto& encoder : encoders) encoder->waitForRoom();
  // Runs on the caller's thread before the result is looked at, so callbacks that fell due are
  // also run when the call reports the end.
  Engine::runInline(due);
  if (got < 0) return fail(BASS_ERROR_ENDED, static_cast<DWORD>(-1));
  succeed();
  return static_cast<DWORD>(got);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
  if (!proc) return fail(BASS_ERROR_ILLPARAM, HSYNC{0});
  if (!knownSyncType(type)) return fail(BASS_ERROR_ILLTYPE, HSYNC{0});
  auto ch = lookup(handle);
  if (!ch) return 0;
  HSYNC sync = Engine::instance().newHandle();
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    ch->addSync(sync, type, param, proc, user);
  }
  // The engine keeps the owner of each sync so that the handle is not given out again while in use
  // and goes away with its channel.
  Engine::instance().registerSync(sync, handle);
  succeed();
  return sync;
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  std::lock_guard<std::mutex> lock(ch->mutex());
  // Fails for a sync of another channel too. On success the engine's lock is taken inside the
  // channel's, so taking a channel's lock while holding the engine's could deadlock.
  if (!ch->removeSync(sync)) return fail(BASS_ERROR_HANDLE, FALSE);
  Engine::instance().forgetSync(sync);
  return succeed();
}

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority) {
  auto ch = lookup(handle);
  if (!ch) return 0;
  // The parametric equaliser is the one effect accepted, which is why the parameter calls below
  // can cast their untyped pointer to its structure.
  if (type != BASS_FX_DX8_PARAMEQ) return fail(BASS_ERROR_ILLTYPE, HFX{0});
  HFX fx = Engine::instance().newHandle();
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    ch->addEq(fx, priority);
  }
  // Records the owner because the parameter calls get only the effect's handle and must find the
  // channel from it.
  Engine::instance().registerFx(fx, handle);
  succeed();
  return fx;
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx) {
  auto ch = lookup(handle);
  if (!ch) return FALSE;
  std::lock_guard<std::mutex> lock(ch->mutex());
  if (!ch->removeFx(fx)) return fail(BASS_ERROR_HANDLE, FALSE);
  Engine::instance().forgetFx(fx);
  return succeed();
}

BOOL BASS_FXSetParameters(HFX handle, const void* params) {
  if (!params) return fail(BASS_ERROR_ILLPARAM, FALSE);
  auto ch = lookupFxOwner(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
  std::lock_guard<std::mutex> lock(ch->mutex());
  // The effect's owner was found, so a refusal is reported as bad parameters, whereas the getter
  // below reports a bad handle.
  if (!ch->setEqParams(handle, *static_cast<const BASS_DX8_PARAMEQ*>(params))) return fail(BASS_ERROR_ILLPARAM, FALSE);
  return succeed();
}

BOOL BASS_FXGetParameters(HFX handle, void* params) {
  if (!params) return fail(BASS_ERROR_ILLPARAM, FALSE);
  auto ch = lookupFxOwner(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
  std::lock_guard<std::mutex> lock(ch->mutex());
  if (!ch->getEqParams(handle, *static_cast<BASS_DX8_PARAMEQ*>(params))) return fail(BASS_ERROR_HANDLE, FALSE);
  return succeed();
}

}  // extern "C"
