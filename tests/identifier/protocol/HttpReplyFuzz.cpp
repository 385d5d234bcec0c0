// Fuzzes the parsing of an HTTP reply's head: any bytes the web host may send.
#include "identifier/protocol/HttpGet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string received(reinterpret_cast<const char*>(data), size);
  soniqa::HttpReplyHead head;
  // The body is not resolved here: a name would go out to the system's resolver.
  if (soniqa::parseHttpReplyHead(received.c_str(), received.size(), head) == 0 && head.bodyOffset > received.size())
    std::abort();
  return 0;
}
