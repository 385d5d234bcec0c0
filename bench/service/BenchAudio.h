// The audio side of the identification benchmark: finding and decoding the packaged music, and
// turning an excerpt into what a listener's microphone or phone would hand the client (noise, a
// changed speed, a low bit rate, the telephone band), plus the audio of songs that are not music at
// all (speech, noise).
#pragma once

#include <random>
#include <string>
#include <vector>

namespace soniqa::bench {

constexpr int kRate = 44100;

enum class Change { None, WhiteNoise, PinkNoise, Speed, Mp3, Telephone };

struct Condition {
  std::string name;
  Change change;
  double amount;  // signal-to-noise ratio in dB, speed factor, or bit rate in kb/s
};

// The conditions of the benchmark's table.
std::vector<Condition> benchConditions();

// Audio files below the folders, each recording once (by its real path), in a fixed order.
std::vector<std::string> findTracks(const std::vector<std::string>& folders);

// length samples of source from offset, changed by the condition. For a speed change the excerpt is
// played faster or slower, so it reads length * factor samples of the source (offset + that must
// fit). Returns false when an outside tool failed.
bool makeExcerpt(const std::vector<float>& source, size_t offset, size_t length, const Condition& condition,
                 std::mt19937& random, std::vector<float>& out);

// White or pink noise of unit variance before filtering.
std::vector<double> makeNoise(size_t length, bool pink, std::mt19937& random);

// White or pink noise added at the given ratio to the signal's power.
void addNoise(std::vector<float>& x, bool pink, double snr, std::mt19937& random);

// Seconds of speech by espeak-ng (voice, words per minute), read from text; resampled to 44100 Hz.
bool speak(const std::string& voice, int wordsPerMinute, const std::string& text, std::vector<float>& out);

// Noise that is not music: white, pink, brown, or pink noise beating at a random rate.
std::vector<float> noiseExcerpt(int kind, size_t length, std::mt19937& random);

// Runs ffmpeg on 44100 Hz mono float samples with the given output options (filters, codec) and reads
// the result back at 44100 Hz mono. Two steps when `through` names an intermediate format (mp3).
bool ffmpegFilter(const std::vector<float>& in, const std::string& options, const std::string& through,
                  std::vector<float>& out);

}  // namespace soniqa::bench
