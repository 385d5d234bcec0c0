// soniqa-service: the service Soniqa asks.
//   soniqa-service serve --index DIR [--listen ADDRESS] [--http-port N] [--udp-port N] [--server-host HOST]
//                        [--nearest M] [--minimum-version V] [--max-sessions N] [--workers N]
//                        [--index-when-empty FOLDER]
//   soniqa-service index --index DIR [--phases P,P,...] FILE_OR_FOLDER...
//   soniqa-service compact --index DIR NEW_DIR   (a compacted copy, to ship after many additions)
//   soniqa-service list --index DIR
#include "identifier/protocol/Datagram.h"
#include "service/BackgroundIndexer.h"
#include "service/Indexer.h"
#include "service/UdpServer.h"
#include "service/WebServer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace soniqa::service;

const char* const kUsage =
    "usage: soniqa-service serve --index DIR [--listen ADDRESS] [--http-port N] [--udp-port N]\n"
    "                            [--server-host HOST] [--nearest M] [--minimum-version V] [--max-sessions N]\n"
    "                            [--workers N] [--index-when-empty FOLDER]\n"
    "       soniqa-service index --index DIR [--phases P,P,...] FILE_OR_FOLDER...\n"
    "       soniqa-service compact --index DIR NEW_DIR\n"
    "       soniqa-service list --index DIR\n";

// The command line split up: option names are stored without their dashes, and paths keep their
// order.
struct Arguments {
  std::string command;
  std::map<std::string, std::string> options;
  std::vector<std::string> paths;
};

// Every option takes the next argument as its value, whatever that looks like: "serve --index d
// --workers 4" gives the command serve, index=d and workers=4. A repeated option keeps its last
// value. An option at the end without a value fails, and so does a command line without --index.
bool parseArguments(int argc, char** argv, Arguments& out) {
  if (argc < 2) return false;
  out.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return false;
      out.options[arg.substr(2)] = argv[++i];
    } else {
      out.paths.push_back(arg);
    }
  }
  return out.options.count("index") > 0;
}

// Leaves value alone when the option is absent, so the caller's initial value acts as the default.
// False means that the message has already been printed.
bool readNumber(const Arguments& args, const char* name, long low, long high, long& value) {
  auto it = args.options.find(name);
  if (it == args.options.end()) return true;
  char* end = nullptr;
  long parsed = std::strtol(it->second.c_str(), &end, 10);
  // The end pointer must reach the end of the text, so "80x" is refused. A number too large for
  // long is clamped by strtol to the largest long, which the range test then refuses for the
  // limits used here.
  if (it->second.empty() || *end != '\0' || parsed < low || parsed > high) {
    std::fprintf(stderr, "soniqa-service: --%s must be a number from %ld to %ld\n", name, low, high);
    return false;
  }
  value = parsed;
  return true;
}

std::string option(const Arguments& args, const char* name, const char* fallback) {
  auto it = args.options.find(name);
  return it == args.options.end() ? fallback : it->second;
}

// A signal handler may write this type. It just sets the flag; the shutdown itself runs in serve,
// outside the handler.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Runs until SIGINT or SIGTERM. Returns 2 for unusable options, 1 when a port cannot be served and
// 0 after an orderly stop.
int serve(const Arguments& args) {
  long httpPort = 8747, udpPort = soniqa::wire::kDefaultServerPort, nearest = 2, minimumVersion = 1, maxSessions = 4096;
  // hardware_concurrency may return 0 when the number is unknown, so at least one worker is taken.
  long workers = std::max(1u, std::thread::hardware_concurrency());
  if (!readNumber(args, "http-port", 0, 65535, httpPort) || !readNumber(args, "udp-port", 0, 65535, udpPort) ||
      !readNumber(args, "nearest", 1, 255, nearest) || !readNumber(args, "minimum-version", 1, 255, minimumVersion) ||
      !readNumber(args, "max-sessions", 0, 1000000, maxSessions) || !readNumber(args, "workers", 1, 256, workers))
    return 2;
  const std::string listen = option(args, "listen", "127.0.0.1");
  // Clients are sent to the host named here; on the wildcard address a loopback address would send
  // remote clients to themselves.
  const std::string serverHost = chooseAdvertisedHost(listen, option(args, "server-host", ""), interfaceAddresses());
  // Checked before the index is opened or a port is bound, so this mistake has no side effects.
  if (serverHost.empty()) {
    std::fprintf(stderr, "soniqa-service: listening on %s needs --server-host: this machine has no other address to name\n",
                 listen.c_str());
    return 2;
  }
  // at() finds the entry because parseArguments refuses a command line without --index. The store
  // is declared before the servers and the indexer that refer to it, so it is destroyed after
  // them.
  LmdbIndexStore store(args.options.at("index"), LmdbIndexStore::Mode::ReadWrite);
  ServerSettings settings;
  settings.nearest = static_cast<int>(nearest);
  settings.minimumVersion = static_cast<int>(minimumVersion);
  settings.maxSessions = static_cast<size_t>(maxSessions);
  settings.workers = static_cast<int>(workers);
  UdpServer udp(store, settings);
  if (int rc = udp.start(listen, static_cast<uint16_t>(udpPort))) {
    std::fprintf(stderr, "soniqa-service: cannot serve UDP on %s:%ld: %s\n", listen.c_str(), udpPort, std::strerror(rc));
    return 1;
  }
  WebServer web(store, serverHost);
  if (int rc = web.start(listen, static_cast<uint16_t>(httpPort))) {
    std::fprintf(stderr, "soniqa-service: cannot serve HTTP on %s:%ld: %s\n", listen.c_str(), httpPort, std::strerror(rc));
    return 1;
  }
  // A first start with an empty index and a music folder: the folder is indexed while the service
  // already answers, with its progress on the home page.
  BackgroundIndexer indexer(store);
  // The songs are counted only when the option is given; an index that already holds songs is left
  // as it is.
  if (auto it = args.options.find("index-when-empty"); it != args.options.end() && store.songCount() == 0) {
    std::error_code ec;
    // With the error code, a missing folder yields false instead of an exception, and the service
    // goes on without indexing.
    if (std::filesystem::is_directory(it->second, ec) && indexer.start(it->second)) {
      web.setHomeNotes([&indexer] { return progressHtml(indexer.progress()); });
      std::printf("soniqa-service: indexing %s in the background\n", it->second.c_str());
    }
  }
  // The ports come from the servers, not the options, so a requested port 0 shows the one really
  // bound.
  std::printf("soniqa-service: %zu songs; web on %s:%u, identification on %s:%u, clients sent to %s\n",
              store.songCount(), listen.c_str(), web.port(), listen.c_str(), udp.port(), serverHost.c_str());
  // The process now waits for a signal; without the flush, this output could stay in the buffer
  // when stdout is a pipe or a file.
  std::fflush(stdout);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!stopRequested) pause();
  // The web server goes first: its home page notes refer to indexer, which is destroyed before web
  // because it was declared later. Once stopped, no request can call them.
  web.stop();
  udp.stop();
  // Read after the stop, when the counters are exact.
  ServerCounters c = udp.counters();
  std::printf("soniqa-service: %llu datagrams, %llu sessions, %llu answers\n", (unsigned long long)c.received,
              (unsigned long long)c.sessionsOpened, (unsigned long long)c.answers);
  return 0;
}

// Returns 1 if any file failed, even when others were added, so a script can notice a partial run.
int index(const Arguments& args) {
  if (args.paths.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<int> phases = defaultHopPhases();
  if (auto it = args.options.find("phases"); it != args.options.end()) {
    // The given phases replace the defaults rather than add to them.
    phases.clear();
    std::stringstream list(it->second);
    // "0,256,512" gives three items. An empty item, as between two commas, is refused below,
    // before the index is opened.
    for (std::string item; std::getline(list, item, ',');) {
      char* end = nullptr;
      long phase = std::strtol(item.c_str(), &end, 10);
      if (item.empty() || *end != '\0' || phase < 0 || phase >= 1024) {
        std::fprintf(stderr, "soniqa-service: a phase is a sample offset from 0 to 1023\n");
        return 2;
      }
      phases.push_back(static_cast<int>(phase));
    }
  }
  LmdbIndexStore store(args.options.at("index"), LmdbIndexStore::Mode::ReadWrite);
  IndexReport report = indexPaths(store, args.paths, phases, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  std::printf("%d added (%.1f minutes of audio), %d already indexed, %d failed\n", report.added, report.seconds / 60,
              report.skipped, report.failed);
  return report.failed > 0 ? 1 : 0;
}

// Exactly one path is needed, the target. The source is opened read-only.
int compact(const Arguments& args) {
  if (args.paths.size() != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  LmdbIndexStore store(args.options.at("index"), LmdbIndexStore::Mode::ReadOnly);
  store.compactInto(args.paths[0]);
  // The copy is opened as an index of its own to read its size, so an IndexError from opening it
  // also ends the command with an error.
  LmdbIndexStore copy(args.paths[0], LmdbIndexStore::Mode::ReadOnly);
  // Sizes are divided by a million, so 2500000 prints as 2.50.
  std::printf("%.2f MB -> %.2f MB\n", store.sizeOnDisk() / 1e6, copy.sizeOnDisk() / 1e6);
  return 0;
}

int list(const Arguments& args) {
  LmdbIndexStore store(args.options.at("index"), LmdbIndexStore::Mode::ReadOnly);
  for (const auto& song : store.songs())
    std::printf("%u\t%s\t%s\t%s\t%s\n", song.id, song.title.c_str(), song.artist.c_str(), song.album.c_str(), song.path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parseArguments(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Opening the store can fail in any command; an IndexError becomes one message and exit code 1
  // here.
  try {
    if (args.command == "serve") return serve(args);
    if (args.command == "index") return index(args);
    if (args.command == "list") return list(args);
    if (args.command == "compact") return compact(args);
  } catch (const IndexError& e) {
    std::fprintf(stderr, "soniqa-service: %s\n", e.what());
    return 1;
  }
  // Reached when the command is none of the four.
  std::fputs(kUsage, stderr);
  return 2;
}
