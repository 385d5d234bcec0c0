// The program's version fields, compiled into the program file in a section of their own so that they
// can be read back from any program file, as the settings key needs them.
#pragma once

#include <string>

namespace soniqa {

struct VersionStrings {
  std::string companyName;
  std::string internalName;
  std::string productName;
  std::string fileDescription;
  std::string specialBuild;
  std::string fileVersion;
};

// This build's own fields.
const VersionStrings& ownVersion();

// Reads the version fields stored in the program file at `programPath`. False when the file cannot be
// read or carries no version section.
bool readVersionStrings(const std::string& programPath, VersionStrings& out);

}  // namespace soniqa
