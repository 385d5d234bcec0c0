/*
 * Checks a MIDI file image held in memory and builds the tempo map that converts between ticks and
 * seconds. parseSmf strips an optional RIFF wrapper, reads the header and walks the tracks to
 * gather tempo changes and the last tick. It then turns these into a list of points sorted by
 * tick, from which the duration follows. Notes are only stepped over, not kept. secondsAt and
 * tickAt search the finished list and return 0 while it is empty.
 */
#include "platform/audio/midi/SmfInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::audio {
namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)

// A cursor over bytes it does not own, so the buffer must outlive it. A fixed-size read that does
// not fit returns false and moves nothing; varlen may have consumed bytes before it fails.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool has(size_t n) const { return static_cast<size_t>(end_ - p_) >= n; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  bool u8(uint8_t& v) {
    if (!has(1)) return false;
    v = *p_++;
    return true;
  }
  bool be16(uint16_t& v) {
    if (!has(2)) return false;
    v = static_cast<uint16_t>(p_[0] << 8 | p_[1]);
    p_ += 2;
    return true;
  }
  bool be32(uint32_t& v) {
    if (!has(4)) return false;
    v = static_cast<uint32_t>(p_[0]) << 24 | static_cast<uint32_t>(p_[1]) << 16 | static_cast<uint32_t>(p_[2]) << 8 | p_[3];
    p_ += 4;
    return true;
  }
  // Seven bits per byte, the high bit meaning that more follow: 0x81 0x48 gives 1 * 128 + 72 =
  // 200.
  bool varlen(uint32_t& v) {  // at most four bytes
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!u8(b)) return false;
      v = v << 7 | (b & 0x7f);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool skip(size_t n) {
    if (!has(n)) return false;
    p_ += n;
    return true;
  }
  bool tag(const char* t) {
    if (!has(4) || std::memcmp(p_, t, 4) != 0) return false;
    p_ += 4;
    return true;
  }
  const uint8_t* pos() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

struct TempoEvent {
  uint64_t tick;
  uint32_t usPerQuarter;
};

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// The bare SMF inside a RIFF RMID file ("RIFF" size "RMID" then chunks, one of them "data").
bool unwrapRmid(const uint8_t*& data, size_t& size) {
  // Narrows data and size to the inner file without copying; on failure both stay as they were.
  Reader r(data, size);
  if (!r.tag("RIFF") || !r.has(4)) return true;  // not RIFF: taken as it is
  r.skip(4);  // the RIFF size: the chunks are bounded by the data itself
  if (!r.tag("RMID")) return false;
  while (r.has(8)) {
    bool isData = r.tag("data");
    if (!isData) r.skip(4);
    uint8_t b[4];
    for (auto& x : b) r.u8(x);
    uint32_t len = static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (!r.has(len)) return false;
    if (isData) {
      data = r.pos();
      size = len;
      return true;
    }
    // RIFF chunks are padded to an even length: one of 5 bytes takes up 6.
    r.skip(len + (len & 1));
  }
  return false;
}

// The reader is a copy bounded to this track, so nothing here can run into the next chunk or move
// the caller's position. endTick and tempos gather over all tracks.
bool parseTrack(Reader r, uint64_t& endTick, std::vector<TempoEvent>& tempos) {
  uint64_t tick = 0;
  uint8_t running = 0;
  while (r.has(1)) {
    uint32_t delta;
    if (!r.varlen(delta)) return false;
    tick += delta;
    uint8_t status;
    if (!r.u8(status)) return false;
    // A byte below 0x80 means the status was left out and the last channel status repeats. After
    // 0x90 60 100 and a delta time, 60 0 is another such message: 60 is already read, so one more
    // byte is skipped, or none for 0xC0 and 0xD0.
    if (status < 0x80) {
      if (!running) return false;  // data byte without a running status
      status = running;
      // the byte just read was the first data byte
      uint8_t dataBytes = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 0 : 1;
      if (!r.skip(dataBytes)) return false;
      continue;
    }
    if (status == 0xff) {
      uint8_t type;
      uint32_t len;
      if (!r.u8(type) || !r.varlen(len) || !r.has(len)) return false;
      // The tempo is a 24-bit number: 07 A1 20 is 500000 microseconds per quarter note.
      if (type == 0x51 && len == 3) {
        const uint8_t* p = r.pos();
        tempos.push_back(TempoEvent{tick, static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2])});
      }
      r.skip(len);
      if (type == 0x2f) break;  // end of track
      continue;
    }
    if (status == 0xf0 || status == 0xf7) {
      uint32_t len;
      if (!r.varlen(len) || !r.skip(len)) return false;
      running = 0;
      continue;
    }
    if (status > 0xf0) return false;  // system common/real-time messages do not belong in files
    running = status;
    uint8_t dataBytes = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
    if (!r.skip(dataBytes)) return false;
  }
  endTick = std::max(endTick, tick);
  return true;
}

}  // namespace

double SmfInfo::secondsAt(uint64_t tick) const {
  if (tempo.empty()) return 0;
  // upper_bound finds the first point after the tick, so the one before it is in force. The point
  // at tick 0 guarantees that there is one.
  auto it = std::upper_bound(tempo.begin(), tempo.end(), tick, [](uint64_t t, const TempoPoint& p) { return t < p.tick; });
  const TempoPoint& p = *std::prev(it);
  return p.seconds + static_cast<double>(tick - p.tick) * p.secondsPerTick;
}

// Rounds to the nearest tick. Times past the end continue at the last tempo, so the result may
// exceed endTick.
uint64_t SmfInfo::tickAt(double seconds) const {
  if (tempo.empty() || seconds <= 0) return 0;
  auto it = std::upper_bound(tempo.begin(), tempo.end(), seconds,
                             [](double s, const TempoPoint& p) { return s < p.seconds; });
  const TempoPoint& p = *std::prev(it);
  if (p.secondsPerTick <= 0) return p.tick;
  return p.tick + static_cast<uint64_t>(std::llround((seconds - p.seconds) / p.secondsPerTick));
}

bool parseSmf(const uint8_t* data, size_t size, SmfInfo& out, std::string* why) {
  if (!data || size == 0) return fail(why, "empty");
  if (!unwrapRmid(data, size)) return fail(why, "RIFF file without MIDI data");
  Reader r(data, size);
  uint32_t headerLen;
  uint16_t format, tracks, division;
  if (!r.tag("MThd") || !r.be32(headerLen) || headerLen < 6 || !r.be16(format) || !r.be16(tracks) ||
      !r.be16(division) || !r.skip(headerLen - 6))
    return fail(why, "no MIDI header");
  if (format > 2 || tracks == 0 || division == 0) return fail(why, "bad MIDI header");
  uint64_t endTick = 0;
  std::vector<TempoEvent> tempos;
  uint16_t found = 0;
  // Other chunks are stepped over without counting. Data that ends early is accepted with fewer
  // tracks than the header promised, if at least one was found.
  while (found < tracks && r.has(8)) {
    bool isTrack = r.tag("MTrk");
    if (!isTrack) r.skip(4);
    uint32_t len;
    r.be32(len);
    if (!r.has(len)) return fail(why, "truncated track");
    if (isTrack) {
      if (!parseTrack(Reader(r.pos(), len), endTick, tempos)) return fail(why, "damaged track");
      ++found;
    }
    r.skip(len);
  }
  if (found == 0) return fail(why, "no tracks");

  out = SmfInfo{};
  out.smf.assign(data, data + size);
  out.format = format;
  out.tracks = found;
  out.endTick = endTick;
  if (division & 0x8000) {
    // SMPTE time: frames per second (29 means 29.97) times ticks per frame
    int fps = -static_cast<int8_t>(division >> 8);
    double framesPerSecond = fps == 29 ? 29.97 : fps;
    // A division of 0xE728 means 25 frames of 40 ticks, so 1000 ticks per second. Tempo events
    // play no part here, and one point is enough.
    double ticksPerSecond = framesPerSecond * (division & 0xff);
    if (ticksPerSecond <= 0) return fail(why, "bad SMPTE division");
    out.tempo.push_back(SmfInfo::TempoPoint{0, 0, 1.0 / ticksPerSecond});
  } else {
    // Tempo events were collected track by track. A stable sort keeps that order at equal ticks,
    // where the last one wins.
    std::stable_sort(tempos.begin(), tempos.end(), [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    double perTick = kDefaultTempo / 1e6 / division;
    out.tempo.push_back(SmfInfo::TempoPoint{0, 0, perTick});
    for (const TempoEvent& t : tempos) {
      // Start times add up from point to point. With division 480, 960 ticks at 500000 last 1.0 s;
      // a change to 250000 there puts tick 1920 at 1.5 s.
      SmfInfo::TempoPoint& last = out.tempo.back();
      double at = last.seconds + static_cast<double>(t.tick - last.tick) * last.secondsPerTick;
      // A tempo of 0 is raised to 1 so that tickAt never divides by zero.
      double next = std::max<uint32_t>(t.usPerQuarter, 1) / 1e6 / division;
      if (t.tick == last.tick) last.secondsPerTick = next;
      else out.tempo.push_back(SmfInfo::TempoPoint{t.tick, at, next});
    }
  }
  out.durationSeconds = out.secondsAt(endTick);
  return true;
}

}  // namespace platform::audio
