// Which font file stands for a family name when fontconfig chooses: the best match that our TrueType
// reader can read. fontconfig's best match may be an OpenType font with CFF outlines or a font
// collection, which the reader cannot use; the fonts fontconfig sorts after it are the next best.
#pragma once

#include <string>

typedef struct _FcConfig FcConfig;

namespace soniqa {

// A single TrueType font (not a collection) whose outlines are in a glyf table. Reads only the file's
// header and table directory.
bool isTrueTypeWithGlyf(const std::string& path);

// The first file of fontconfig's list of fonts for the family, sorted by how well they match, that
// isTrueTypeWithGlyf; empty when none is. config null means fontconfig's current configuration.
std::string fontconfigChoice(const std::string& family, FcConfig* config = nullptr);

}  // namespace soniqa
