// One identification from start to end, as the identify task runs it: fetch the server's address from
// the web host, open a session, run the query on the audio source, close the session. Soniqa's
// controller and the soniqa-identify command share it; the status texts are the ones the window shows.
#pragma once

#include "identifier/protocol/HttpGet.h"
#include "identifier/protocol/QuerySession.h"

#include <functional>
#include <string>

namespace soniqa {

class AudioSource;
class CancelToken;

struct IdentifySettings {
  WebHost web = webHostSetting();
  uint16_t serverPort = serverPortSetting();
  HttpTimeouts http;
  QuerySession::Limits limits;
  // The query's clock; the wall clock unless a caller measures time differently (a file read faster
  // than real time counts the audio it read).
  QuerySession::Clock clock = QuerySession::wallClockSeconds;

  // SONIQA_SERVER_PORT when set and valid, otherwise 5747.
  static uint16_t serverPortSetting();
};

// Where an identification ended.
enum class IdentifyStep {
  kLookup,   // no server address
  kSession,  // openSession failed
  kQuery,    // runQuery returned (an answer or not)
};

// The identification moved on to the next step: the window shows "Contacting server" for kSession
// and "Identifying song" for kQuery.
using IdentifyProgress = std::function<void(IdentifyStep)>;

struct IdentifyOutcome {
  IdentifyStep step = IdentifyStep::kLookup;
  int result = 0;  // ResultCode of the step (0 from a lookup that failed)
  bool cancelled = false;
  AnswerFields fields;  // filled when result is kResultAnswered
};

IdentifyOutcome identifySong(AudioSource& source, const IdentifySettings& settings, CancelToken* cancel,
                             const IdentifyProgress& progress = {});

struct StatusTexts {
  std::string line1;
  std::string line2;
};
// The two status lines for an outcome: the answer's title and artist, or the failure's texts.
StatusTexts statusTextsFor(const IdentifyOutcome& outcome);

}  // namespace soniqa
