/*
 * Turns decoded music into the altered excerpts the benchmark matches, and makes speech and noise
 * that are not music. Noise is added in memory, while speed, MP3 and telephone changes go through
 * ffmpeg, with raw 32-bit floats passed in files both ways. Those files have fixed names in one
 * scratch folder per process, so the calls that use outside programs must run one at a time.
 * Random draws come from the caller's generator, so the order of calls decides the result.
 */
#include "BenchAudio.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace soniqa::bench {

namespace {

// The initializer runs once, so later calls return the same folder. mkdtemp replaces the X's in
// name itself, hence the writable array. If it fails, files go straight into /tmp.
const std::string& scratchFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/soniqa-bench-XXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

bool writeRaw(const std::string& path, const std::vector<float>& x) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  return static_cast<bool>(out);
}

bool readRaw(const std::string& path, std::vector<float>& x) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const auto size = static_cast<size_t>(in.tellg());
  // Opening at the end makes tellg the file size. Whole floats only are kept: 10 bytes give 2
  // samples. An empty file succeeds with an empty x.
  x.resize(size / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  return static_cast<bool>(in);
}

struct ScratchCleanup {
  ScratchCleanup() { scratchFolder(); }  // made first, so it is still there when this goes
  ~ScratchCleanup() {
    std::error_code ec;
    // In the /tmp fallback nothing is removed, since the folder is shared with other programs.
    if (scratchFolder() != "/tmp") std::filesystem::remove_all(scratchFolder(), ec);
  }
};

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const char* const kRawIn = " -f f32le -ar 44100 -ac 1 -i ";
const char* const kRawOut = " -f f32le -ar 44100 -ac 1 ";

}  // namespace

// The order matters: queries store the position in this list as their condition, and the speech
// excerpts take entries 0 (clean) and 2 (pink 10 dB) by number.
std::vector<Condition> benchConditions() {
  return {{"clean", Change::None, 0},
          {"white 10 dB", Change::WhiteNoise, 10},
          {"pink 10 dB", Change::PinkNoise, 10},
          {"pink 5 dB", Change::PinkNoise, 5},
          {"2 % faster", Change::Speed, 1.02},
          {"2 % slower", Change::Speed, 0.98},
          {"MP3 64 kb/s", Change::Mp3, 64},
          {"telephone", Change::Telephone, 0}};
}

std::vector<std::string> findTracks(const std::vector<std::string>& folders) {
  // The set drops links to a file already found and also sorts the paths, which keeps a seeded run
  // independent of directory order.
  std::set<std::string> unique;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      auto ext = it->path().extension().string();
      if (ext != ".ogg" && ext != ".opus" && ext != ".mp3" && ext != ".flac") continue;
      auto real = std::filesystem::canonical(it->path(), ec);
      if (!ec) unique.insert(real.string());
    }
  }
  return {unique.begin(), unique.end()};
}

// in and out may be the same vector, as in makeExcerpt: in is fully written to disk before out is
// filled.
bool ffmpegFilter(const std::vector<float>& in, const std::string& options, const std::string& through,
                  std::vector<float>& out) {
  static ScratchCleanup cleanup;  // the scratch folder goes when the program ends
  const std::string base = scratchFolder() + "/x";
  const std::string inFile = base + ".in.raw", outFile = base + ".out.raw";
  if (!writeRaw(inFile, in)) return false;
  bool ok;
  if (through.empty()) {
    ok = run("ffmpeg -nostdin -y" + std::string(kRawIn) + inFile + " " + options + kRawOut + outFile);
  } else {
    // The suffix tells ffmpeg which container to write. The second command decodes that file back,
    // so the codec's losses stay in the samples.
    const std::string mid = base + "." + through;
    ok = run("ffmpeg -nostdin -y" + std::string(kRawIn) + inFile + " " + options + " " + mid) &&
         run("ffmpeg -nostdin -y -i " + mid + kRawOut + outFile);
  }
  return ok && readRaw(outFile, out);
}

std::vector<double> makeNoise(size_t length, bool pink, std::mt19937& random) {
  std::normal_distribution<double> gauss(0, 1);
  std::vector<double> noise(length);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (auto& n : noise) {
    double w = gauss(random);
    if (!pink) {
      n = w;
      continue;
    }
    // Paul Kellet's pink filter.
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    n = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    // Set after n is summed, so this term reaches the output one sample later.
    b6 = w * 0.115926;
  }
  return noise;
}

void addNoise(std::vector<float>& x, bool pink, double snr, std::mt19937& random) {
  const std::vector<double> noise = makeNoise(x.size(), pink, random);
  double signalPower = 0, noisePower = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    signalPower += double(x[i]) * x[i];
    noisePower += noise[i] * noise[i];
  }
  // Silent or empty input stays unchanged, as no gain could give the ratio.
  if (noisePower <= 0 || signalPower <= 0) return;
  // With signal power 100, noise power 25 and 10 dB, the gain is sqrt(100 / 25 / 10) = 0.632,
  // which brings the noise power to 10, a tenth of the signal's.
  double gain = std::sqrt(signalPower / noisePower / std::pow(10.0, snr / 10));
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(x[i] + gain * noise[i]);
}

bool makeExcerpt(const std::vector<float>& source, size_t offset, size_t length, const Condition& condition,
                 std::mt19937& random, std::vector<float>& out) {
  const double factor = condition.change == Change::Speed ? condition.amount : 1.0;
  // A little more than needed: the filters' edges are cut off below.
  const size_t read = std::min(source.size() - offset, static_cast<size_t>(length * factor) + kRate / 10);
  std::vector<float> x(source.begin() + offset, source.begin() + offset + read);
  bool ok = true;
  switch (condition.change) {
    case Change::None: break;
    case Change::WhiteNoise:
    // Cut to length first, so the ratio is measured over just the samples that are kept.
    case Change::PinkNoise: x.resize(std::min(x.size(), length)); addNoise(x, condition.change == Change::PinkNoise, condition.amount, random); break;
    case Change::Speed: {
      // Played faster: the samples are taken as if recorded at rate * factor, then resampled.
      const int asIf = static_cast<int>(std::lround(kRate * factor));
      ok = ffmpegFilter(x, "-af asetrate=" + std::to_string(asIf) + ",aresample=44100:resampler=soxr", "", x);
      break;
    }
    case Change::Mp3:
      ok = ffmpegFilter(x, "-c:a libmp3lame -b:a " + std::to_string(int(condition.amount)) + "k", "mp3", x);
      break;
    case Change::Telephone:
      ok = ffmpegFilter(x, "-af highpass=f=300:poles=2,lowpass=f=3400:poles=2,aresample=8000,aresample=44100", "", x);
      break;
  }
  // Up to a tenth may be missing and is filled with silence; a shorter result fails and leaves out
  // untouched.
  if (!ok || x.size() < length * 9 / 10) return false;
  x.resize(length, 0.0f);
  out = std::move(x);
  return true;
}

bool speak(const std::string& voice, int wordsPerMinute, const std::string& text, std::vector<float>& out) {
  static ScratchCleanup cleanup;
  const std::string textFile = scratchFolder() + "/speech.txt", wav = scratchFolder() + "/speech.wav";
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // espeak-ng reads it.
  std::ofstream(textFile) << text;
  if (!run("espeak-ng -v " + voice + " -s " + std::to_string(wordsPerMinute) + " -w " + wav + " -f " + textFile))
    return false;
  return run("ffmpeg -nostdin -y -i " + wav + kRawOut + scratchFolder() + "/speech.raw") &&
         readRaw(scratchFolder() + "/speech.raw", out);
}

std::vector<float> noiseExcerpt(int kind, size_t length, std::mt19937& random) {
  std::vector<float> x(length, 0.0f);
  std::normal_distribution<double> gauss(0, 1);
  double brown = 0;
  const std::vector<double> pinkNoise = makeNoise(length, true, random);
  std::uniform_real_distribution<double> beat(0.5, 6.0);
  const double rate = beat(random);
  for (size_t i = 0; i < length; ++i) {
    double v;
    switch (kind % 4) {
      case 0: v = gauss(random); break;
      case 1: v = pinkNoise[i]; break;
      // The factor 0.995 pulls the running sum back towards zero, so it wanders without drifting
      // away.
      case 2: brown = 0.995 * brown + 0.1 * gauss(random); v = brown; break;
      // The loudness swings between 0.1 and 1.0, so the beat never falls fully silent.
      default: v = pinkNoise[i] * (0.55 + 0.45 * std::sin(2 * M_PI * rate * i / kRate)); break;
    }
    x[i] = static_cast<float>(v);
  }
  double peak = 0;
  for (float v : x) peak = std::max(peak, double(std::fabs(v)));
  // Scales the loudest sample to 0.5: with a peak of 4, a sample of 2 becomes 0.25. The floor of
  // 1e-9 avoids dividing by zero.
  for (float& v : x) v = static_cast<float>(v / std::max(peak, 1e-9) * 0.5);
  return x;
}

}  // namespace soniqa::bench
