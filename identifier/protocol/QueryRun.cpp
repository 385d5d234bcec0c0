// runQuery lives apart from the rest of the session so that code using only the handshake does not
// pull in the fingerprint extractor.
#include "identifier/fingerprint/Fingerprint.h"
#include "identifier/protocol/QuerySession.h"

namespace soniqa {

namespace {

int sendAnchor(void* session, int m, const uint8_t* codes, const double* distances, int frameIndex) {
  return static_cast<QuerySession*>(session)->sendCodes(m, codes, distances, frameIndex);
}

int pollForAnswer(void* session) { return static_cast<QuerySession*>(session)->pollAnswer(); }

}  // namespace

int QuerySession::runQuery(AudioSource& source) {
  if (int rc = startQuery()) return rc;
  FingerprintOptions options;
  options.nearest = nearest_;
  options.poll = pollForAnswer;
  options.pollArgument = this;
  options.signalSeen = &signalSeen;
  return extractFingerprint(source, this, sendAnchor, options);
}

}  // namespace soniqa
