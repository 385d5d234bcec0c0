// CPU of playing a 128 kb/s MP3 stream from loopback on the default output (the null sink in the test
// environment) against playing the same file, and memory over a long stream: the slope of the
// resident size while a stream plays in real time, and while an hour of stream data is decoded.
#include "BenchStation.h"
#include "platform/audio/bass.h"

#include <cstdio>
#include <vector>

namespace {

double secondsEnv(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v ? std::atof(v) : fallback;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  double n = static_cast<double>(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

double cpuWhilePlaying(HSTREAM s, double seconds) {
  BASS_ChannelPlay(s, FALSE);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start
  const double cpu0 = radiobench::cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double used = radiobench::cpuSeconds() - cpu0;
  if (BASS_ChannelIsActive(s) != BASS_ACTIVE_PLAYING) std::printf("  (warning: the channel stopped early)\n");
  return 100.0 * used / wall;
}

}  // namespace

int main() {
  const double cpuSeconds = secondsEnv("RADIO_BENCH_CPU_SECONDS", 30);
  const double memorySeconds = secondsEnv("RADIO_BENCH_MEMORY_SECONDS", 180);
  char folder[] = "/tmp/radio-bench.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string mp3 = radiobench::makeMp3(folder, 60);
  if (mp3.empty()) return 1;
  radiobench::ChildStation paced(mp3, 64 * 1024, 16000);
  radiobench::ChildStation flood(mp3, 0, 0);
  if (!paced.ok() || !flood.ok() || !BASS_Init(-1, 44100, 0, nullptr)) return 1;
  BASS_SetConfig(BASS_CONFIG_BUFFER, 2000);
  BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 10000);
  BASS_DEVICEINFO info{};
  BASS_GetDeviceInfo(BASS_GetDevice(), &info);
  std::printf("device: %s\n", info.name ? info.name : "?");

  HSTREAM file = BASS_StreamCreateFile(mp3.c_str(), 0, 0, 0);
  const double fileCpu = cpuWhilePlaying(file, cpuSeconds);
  BASS_StreamFree(file);
  HSTREAM url = BASS_StreamCreateURL(paced.url().c_str(), 0, 0, nullptr, nullptr);
  if (!url) return 1;
  const double urlCpu = cpuWhilePlaying(url, cpuSeconds);
  std::printf("cpu_file_percent_of_core %.2f\ncpu_stream_percent_of_core %.2f\ncpu_difference_percent_of_core %.2f\n",
              fileCpu, urlCpu, urlCpu - fileCpu);

  // Memory while the stream goes on playing in real time.
  std::vector<double> minutes, kb;
  const auto t0 = std::chrono::steady_clock::now();
  while (true) {
    const double m = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60.0;
    minutes.push_back(m);
    kb.push_back(static_cast<double>(radiobench::rssKb()));
    if (m * 60 >= memorySeconds) break;
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  std::printf("playing_minutes %.1f rss_start_kb %.0f rss_end_kb %.0f rss_slope_kb_per_minute %.1f\n", minutes.back(),
              kb.front(), kb.back(), slope(minutes, kb));
  BASS_StreamFree(url);

  // An hour of stream data (57.6 MB at 128 kb/s) through download, ICY and decoding, as fast as it comes.
  HSTREAM fast = BASS_StreamCreateURL(flood.url().c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
  if (!fast) return 1;
  std::vector<char> buffer(1 << 16);
  std::vector<double> streamMinutes, streamKb;
  const double bytesPerStreamMinute = 44100.0 * 4 * 60;
  double decoded = 0;
  const auto d0 = std::chrono::steady_clock::now();
  while (decoded < bytesPerStreamMinute * 60) {
    DWORD got = BASS_ChannelGetData(fast, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == static_cast<DWORD>(-1)) break;
    const double before = decoded;
    decoded += got;
    if (static_cast<long>(before / (bytesPerStreamMinute * 2)) != static_cast<long>(decoded / (bytesPerStreamMinute * 2))) {
      streamMinutes.push_back(decoded / bytesPerStreamMinute);
      streamKb.push_back(static_cast<double>(radiobench::rssKb()));
    }
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();
  std::printf("stream_minutes_decoded %.1f in_seconds %.1f rss_start_kb %.0f rss_end_kb %.0f rss_slope_kb_per_stream_hour %.1f\n",
              decoded / bytesPerStreamMinute, took, streamKb.empty() ? 0 : streamKb.front(),
              streamKb.empty() ? 0 : streamKb.back(), streamKb.size() > 2 ? slope(streamMinutes, streamKb) * 60 : 0);
  BASS_StreamFree(fast);
  BASS_Free();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return 0;
}
