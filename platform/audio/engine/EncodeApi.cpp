// The encoder calls: encoders started on channels, stopped by their handle or their channel's.
#include "platform/audio/bassenc.h"
#include "platform/audio/engine/Engine.h"

using platform::audio::Encoder;
using platform::audio::Engine;
using platform::audio::fail;
using platform::audio::succeed;

extern "C" {

HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc, void* /*user*/) {
  // Encoders with a callback are not supported, so a non-null proc is refused like an empty
  // command line.
  if (proc || !cmdline || !*cmdline) return fail(BASS_ERROR_ILLPARAM, HENCODE{0});
  auto ch = Engine::instance().channel(handle);
  if (!ch) return fail(BASS_ERROR_HANDLE, HENCODE{0});
  const HENCODE encoderHandle = Engine::instance().newHandle();
  int error = BASS_OK;
  auto encoder = Encoder::start(encoderHandle, handle, cmdline, flags, {ch->rate(), ch->chans()}, error);
  if (!encoder) return fail(error, HENCODE{0});
  Engine::instance().registerEncoder(encoder);
  {
    // The channel may have been freed since the lookup, so this is checked again under its lock.
    // Resetting the local pointer marks the encoder as handed over; if it is still set below, the
    // encoder is withdrawn and stopped.
    std::lock_guard<std::mutex> lock(ch->mutex());
    if (!ch->isFreed()) {
      ch->addEncoder(encoder);
      encoder.reset();
    }
  }
  if (encoder) {  // the channel went away meanwhile
    Engine::instance().takeEncoders(encoderHandle);
    encoder->stop();
    return fail(BASS_ERROR_HANDLE, HENCODE{0});
  }
  succeed();
  return encoderHandle;
}

BOOL BASS_Encode_Stop(DWORD handle) {
  // The handle may name one encoder or a channel with several. They leave the registry first, so a
  // second stop finds none and reports a bad handle.
  auto encoders = Engine::instance().takeEncoders(handle);
  if (encoders.empty()) return fail(BASS_ERROR_HANDLE, FALSE);
  int error = BASS_OK;
  // A failure does not end the loop: each encoder is stopped, and the first error is the one
  // reported.
  for (const auto& encoder : encoders)
    if (int rc = encoder->stop(); rc != BASS_OK && error == BASS_OK) error = rc;
  if (error != BASS_OK) return fail(error, FALSE);
  return succeed();
}

BOOL BASS_Encode_Abort(DWORD handle) {
  auto encoders = Engine::instance().takeEncoders(handle);
  if (encoders.empty()) return fail(BASS_ERROR_HANDLE, FALSE);
  for (const auto& encoder : encoders) encoder->abort();
  return succeed();
}

DWORD BASS_Encode_IsActive(DWORD handle) {
  auto encoders = Engine::instance().encodersFor(handle);
  if (encoders.empty()) return fail(BASS_ERROR_HANDLE, DWORD{BASS_ACTIVE_STOPPED});
  succeed();
  // For a channel's handle, one working encoder is enough to count as active.
  for (const auto& encoder : encoders)
    if (encoder->active()) return BASS_ACTIVE_PLAYING;
  return BASS_ACTIVE_STOPPED;
}

}  // extern "C"
