/*
 * Runs one identification as three steps (address look-up, handshake, query) and turns the outcome
 * into two status lines. identifySong stores a step in the outcome before starting it, so an early
 * return shows where it stopped. The cancel token is looked at after each blocking call, and the
 * session is closed once the query returns. statusTextsFor looks at the step first and consults
 * the result code where the step alone does not decide.
 */
#include "identifier/protocol/Identification.h"

#include "identifier/capture/AudioSource.h"
#include "identifier/core/TaskGroup.h"

#include <cstdlib>

namespace soniqa {

// The whole text must be a number: "80x" leaves *end at 'x' and gives the default, as do "0" and
// "65536". A value too large for long is clamped by strtol and then fails the range check.
uint16_t IdentifySettings::serverPortSetting() {
  if (const char* text = std::getenv("SONIQA_SERVER_PORT")) {
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    if (*text != '\0' && *end == '\0' && port >= 1 && port <= 65535) return static_cast<uint16_t>(port);
  }
  return wire::kDefaultServerPort;
}

namespace {

bool isCancelled(CancelToken* cancel) { return cancel != nullptr && cancel->isCancelled(); }

}  // namespace

IdentifyOutcome identifySong(AudioSource& source, const IdentifySettings& settings, CancelToken* cancel,
                             const IdentifyProgress& progress) {
  IdentifyOutcome outcome;
  source.skipToNow();  // the fingerprint starts with the sound of this moment
  if (isCancelled(cancel)) return outcome.cancelled = true, outcome;

  auto address = lookupServer(settings.web, settings.http, cancel);
  if (isCancelled(cancel)) return outcome.cancelled = true, outcome;
  if (!address) return outcome;

  outcome.step = IdentifyStep::kSession;
  if (progress) progress(outcome.step);
  QuerySession session(settings.limits, settings.clock);
  outcome.result = session.openSession(*address, settings.serverPort, cancel);
  // The handshake may have completed just as the cancel came; closeSession then still sends the
  // server a bye.
  if (isCancelled(cancel) || outcome.result == kResultCancelled) {
    session.closeSession();
    return outcome.cancelled = true, outcome;
  }
  if (outcome.result != 0) return outcome;

  outcome.step = IdentifyStep::kQuery;
  if (progress) progress(outcome.step);
  outcome.result = session.runQuery(source);
  // A bye that could not be sent is tried once more; the socket closes with the session either way.
  if (session.closeSession() != 0) session.closeSession();
  outcome.cancelled = isCancelled(cancel) || outcome.result == kResultCancelled;
  if (outcome.result == kResultAnswered) outcome.fields = session.fields();
  return outcome;
}

StatusTexts statusTextsFor(const IdentifyOutcome& outcome) {
  switch (outcome.step) {
    case IdentifyStep::kLookup:
      return {"Server not found", "Click to try again"};
    case IdentifyStep::kSession:
      if (outcome.result == kResultVersionRejected) return {"Program too old", "Download new version"};
      return {"Server unreachable", "Click to try again"};
    case IdentifyStep::kQuery:
      break;
  }
  switch (outcome.result) {
    case kResultAnswered: return {outcome.fields[2], outcome.fields[3]};
    case kResultNoSignal: return {"Signal too weak", "Check your microphone"};
    case kResultRefused:
    case kResultSocketError: return {"Server unreachable", "Click to try again"};
    // Also taken when the time limit passed, the extractor failed or the source closed.
    default: return {"Song not found", "Click to try again"};
  }
}

}  // namespace soniqa
