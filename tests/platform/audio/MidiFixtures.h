// Small MIDI fixtures: Standard MIDI Files and a one-preset SoundFont (a square wave), byte by byte.
#pragma once

#include "AudioFixtures.h"

#include <cstring>
#include <string>
#include <vector>

namespace audiotest {

inline std::string riffChunk(const std::string& id, const std::string& data) {
  std::string c = id;
  putLe32(c, static_cast<uint32_t>(data.size()));
  c += data;
  if (data.size() & 1) c += '\0';
  return c;
}

inline std::string riffList(const std::string& type, const std::string& chunks) {
  return riffChunk("LIST", type + chunks);
}

inline std::string fixedName(const std::string& name) {
  std::string n = name.substr(0, 19);
  n.resize(20, '\0');
  return n;
}

// A SoundFont with one preset (bank 0, program 0) playing a looped square wave for every key.
inline std::string squareSoundFont() {
  const int period = 100, length = 4400;
  std::string samples;
  for (int i = 0; i < length; ++i) putLe16(samples, static_cast<uint16_t>(i % period < period / 2 ? 12000 : -12000));
  samples += std::string(46 * 2, '\0');  // the zero tail every sample needs

  std::string info = riffChunk("ifil", std::string("\x02\x00\x01\x00", 4)) + riffChunk("isng", std::string("EMU8000\0", 8)) +
                     riffChunk("INAM", std::string("Square\0\0", 8));
  std::string phdr;
  for (auto [name, bag] : {std::pair<const char*, uint16_t>{"Square", 0}, {"EOP", 1}}) {
    phdr += fixedName(name);
    putLe16(phdr, 0);    // preset
    putLe16(phdr, 0);    // bank
    putLe16(phdr, bag);  // first bag
    putLe32(phdr, 0);
    putLe32(phdr, 0);
    putLe32(phdr, 0);
  }
  std::string pbag, pgen, inst, ibag, igen, shdr;
  putLe16(pbag, 0), putLe16(pbag, 0), putLe16(pbag, 1), putLe16(pbag, 0);
  putLe16(pgen, 41), putLe16(pgen, 0), putLe16(pgen, 0), putLe16(pgen, 0);  // instrument 0, end
  inst += fixedName("SquareInst"), putLe16(inst, 0), inst += fixedName("EOI"), putLe16(inst, 1);
  putLe16(ibag, 0), putLe16(ibag, 0), putLe16(ibag, 2), putLe16(ibag, 0);
  putLe16(igen, 54), putLe16(igen, 1), putLe16(igen, 53), putLe16(igen, 0), putLe16(igen, 0), putLe16(igen, 0);
  shdr += fixedName("Square");
  for (uint32_t v : {0u, uint32_t(length), uint32_t(period), uint32_t(length - period), 44100u}) putLe32(shdr, v);
  shdr += static_cast<char>(69), shdr += '\0';
  putLe16(shdr, 0), putLe16(shdr, 1);
  shdr += std::string(46, '\0');  // terminal record
  std::memcpy(&shdr[46], "EOS", 3);
  std::string mod(10, '\0');
  std::string pdta = riffChunk("phdr", phdr) + riffChunk("pbag", pbag) + riffChunk("pmod", mod) + riffChunk("pgen", pgen) +
                     riffChunk("inst", inst) + riffChunk("ibag", ibag) + riffChunk("imod", mod) + riffChunk("igen", igen) +
                     riffChunk("shdr", shdr);
  std::string body = "sfbk" + riffList("INFO", info).substr(0) + riffList("sdta", riffChunk("smpl", samples)) +
                     riffList("pdta", pdta);
  std::string out = "RIFF";
  putLe32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// One track: program 0 and four half-second notes at 120 bpm (two seconds), division 480.
// tempoAfter: a second tempo from tick 960 on (0 = none).
inline std::string smfFile(uint32_t tempoAfter = 0, uint16_t division = 480) {
  std::string t;
  t += std::string("\x00\xff\x51\x03\x07\xa1\x20", 7);  // 500000 us per quarter
  t += std::string("\x00\xc0\x00", 3);
  const uint8_t keys[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i) {
    if (i == 2 && tempoAfter) {
      t += std::string("\x00\xff\x51\x03", 4);
      t += static_cast<char>(tempoAfter >> 16), t += static_cast<char>(tempoAfter >> 8), t += static_cast<char>(tempoAfter);
    }
    t += '\0', t += '\x90', t += static_cast<char>(keys[i]), t += '\x64';
    t += '\x83', t += '\x60', t += static_cast<char>(keys[i]), t += '\0';  // running status: note on, velocity 0
  }
  t += std::string("\x00\xff\x2f\x00", 4);
  std::string f = "MThd";
  putBe32(f, 6), putBe16(f, 0), putBe16(f, 1), putBe16(f, division);
  f += "MTrk";
  putBe32(f, static_cast<uint32_t>(t.size()));
  return f + t;
}

// The same song inside a RIFF "RMID" file.
inline std::string rmidFile() {
  std::string body = "RMID" + riffChunk("data", smfFile());
  std::string out = "RIFF";
  putLe32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

}  // namespace audiotest
