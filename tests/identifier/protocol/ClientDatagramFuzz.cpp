// Fuzzes the client's reading of the server's datagrams in every step.
#include "identifier/protocol/Datagram.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace soniqa;
  const uint8_t token[2] = {0xB1, 0xB2};
  classifyHelloReply(data, size);
  classifySessionReply(data, size);
  // Only input classified as an answer for this token reaches the parser, and its fields together
  // may hold at most wire::kMaxAnswerText bytes; going over aborts, which the fuzzer reports as a
  // crash.
  if (classifyQueryDatagram(data, size, token) == ReplyVerdict::kAnswer) {
    AnswerFields fields = parseAnswerDatagram(data, size);
    size_t total = 0;
    for (const auto& f : fields) total += f.size();
    if (total > wire::kMaxAnswerText) std::abort();
  }
  return 0;
}
