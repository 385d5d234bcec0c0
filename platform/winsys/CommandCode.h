// Commands travel between menus, buttons, dialog controls and windows as four ASCII letters packed
// into 32 bits, first letter most significant: "clos" = 0x636C6F73. "clos" always asks to close.
#pragma once

#include <cstdint>
#include <string>

namespace platform::winsys {

using CommandCode = uint32_t;

constexpr CommandCode commandCode(const char (&letters)[5]) {
  return CommandCode(uint8_t(letters[0])) << 24 | CommandCode(uint8_t(letters[1])) << 16 |
         CommandCode(uint8_t(letters[2])) << 8 | CommandCode(uint8_t(letters[3]));
}

inline std::string commandLetters(CommandCode code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

constexpr CommandCode kCloseCommand = commandCode("clos");

}  // namespace platform::winsys
