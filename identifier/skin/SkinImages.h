// The sixteen images compiled into the program, in the stored image format: a 16-byte big-endian
// header (width, height, row stride in bytes, reserved 0) followed by the rows, top row first.
// Masks hold one coverage byte per pixel; the others are premultiplied 32-bit grey pixels.
#pragma once

#include <cstdint>

#include "identifier/skin/Pixels.h"

namespace soniqa {

namespace skinimages {
extern const uint8_t leftCapShape[];     // 24 x 66 mask
extern const uint8_t rightCapShape[];    // 24 x 66 mask
extern const uint8_t leftCapShading[];   // 24 x 66 grey
extern const uint8_t rightCapShading[];  // 24 x 66 grey; its column 0 is tiled along the bar
extern const uint8_t closeGlyph[];       // 8 x 8 mask
extern const uint8_t adjustGlyph[];      // 8 x 8 mask
extern const uint8_t minimizeGlyph[];    // 8 x 8 mask
extern const uint8_t identifyNormal[];   // 24 x 24 grey
extern const uint8_t identifyPressed[];
extern const uint8_t identifyDisabled[];
extern const uint8_t stopNormal[];       // 24 x 24 grey
extern const uint8_t stopPressed[];
extern const uint8_t stopDisabled[];
extern const uint8_t linkLight[];        // 12 x 12 grey
extern const uint8_t linkDark[];
extern const uint8_t resizeGrip[];       // 16 x 16 grey, translucent
}  // namespace skinimages

// A view of a stored image: rectangle (0, 0, width, height) over its rows.
ImageView viewOf(const uint8_t* stored);

// The button and grip images, viewed once for the whole run.
struct SkinViews {
  ImageView identifyNormal, identifyPressed, identifyDisabled;
  ImageView stopNormal, stopPressed, stopDisabled;
  ImageView linkLight, linkDark;
  ImageView resizeGrip;
};
const SkinViews& skinViews();

}  // namespace soniqa
