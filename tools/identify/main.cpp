// soniqa-identify FILE [--fast] [--start SECONDS] [--web-host HOST[:PORT]] [--server-port PORT]
// Plays FILE as the capture source (in real time, or as fast as it decodes with --fast), identifies it
// like Soniqa's large button does and prints the two lines the window would show: the title and artist
// of the answer, or the status texts of the failure. Exit status 0 for an answer, 1 otherwise, 2 for
// bad arguments. The web host and server port default to SONIQA_WEB_HOST and SONIQA_SERVER_PORT.
#include "identifier/capture/FileSource.h"
#include "identifier/protocol/Identification.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: soniqa-identify FILE [--fast] [--start SECONDS] [--web-host HOST[:PORT]] [--server-port PORT]\n";

bool readNumber(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return *text != '\0' && *end == '\0' && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace soniqa;
  std::string file;
  bool fast = false;
  double start = 0;
  IdentifySettings settings;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    double number = 0;
    if (arg == "--fast") {
      fast = true;
    } else if (arg == "--start" && hasValue && readNumber(argv[i + 1], 0, 1e6, number)) {
      start = number;
      ++i;
    } else if (arg == "--web-host" && hasValue) {
      auto web = parseWebHost(argv[++i]);
      if (!web) {
        std::fprintf(stderr, "soniqa-identify: not a web host: %s\n", argv[i]);
        return 2;
      }
      settings.web = *web;
    } else if (arg == "--server-port" && hasValue && readNumber(argv[i + 1], 1, 65535, number)) {
      settings.serverPort = static_cast<uint16_t>(number);
      ++i;
    } else if (file.empty() && arg.rfind("--", 0) != 0) {
      file = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  FileSource source;
  if (int rc = source.open(file, fast ? FileSource::Pace::AsFastAsRead : FileSource::Pace::RealTime)) {
    std::fprintf(stderr, "soniqa-identify: cannot read %s: %s\n", file.c_str(), FileSource::errorText(rc).c_str());
    return 1;
  }
  // Skip to the excerpt's start by reading it away.
  std::vector<float> skipped(FileSource::kSampleRate);
  for (long long left = static_cast<long long>(start * FileSource::kSampleRate); left > 0 && source.isOpen;) {
    int chunk = static_cast<int>(std::min<long long>(left, static_cast<long long>(skipped.size())));
    if (source.read(chunk, skipped.data()) != 0) break;
    left -= chunk;
  }
  const long long startSample = source.position();
  if (fast) {
    // Read faster than real time, the query's time limits count the audio read, not the wall clock.
    settings.clock = [&source, startSample] { return (source.position() - startSample) / FileSource::kSampleRate; };
  }

  IdentifyOutcome outcome = identifySong(source, settings, nullptr, [](IdentifyStep step) {
    std::fprintf(stderr, "%s\n", step == IdentifyStep::kSession ? "Contacting server" : "Identifying song");
  });
  StatusTexts texts = statusTextsFor(outcome);
  std::printf("%s\n%s\n", texts.line1.c_str(), texts.line2.c_str());
  if (outcome.result == kResultAnswered) {
    std::fprintf(stderr, "answered after %.2f s of audio\n", (source.position() - startSample) / double(FileSource::kSampleRate));
    return 0;
  }
  return 1;
}
