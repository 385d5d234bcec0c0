/*
 * Turns the stored images into views that borrow their bytes, so no pixels are copied.
 */
#include "identifier/skin/SkinImages.h"

namespace soniqa {

namespace {

// Assembled byte by byte, so neither the processor's byte order nor the alignment of p matters.
int32_t readBig32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

}  // namespace

ImageView viewOf(const uint8_t* stored) {
  const int32_t width = readBig32(stored);
  const int32_t height = readBig32(stored + 4);
  return {stored + 16, readBig32(stored + 8), {0, 0, width, height}};
}

// Built on the first call; the initialisers must follow the field order of SkinViews.
const SkinViews& skinViews() {
  static const SkinViews views{
      viewOf(skinimages::identifyNormal), viewOf(skinimages::identifyPressed),
      viewOf(skinimages::identifyDisabled), viewOf(skinimages::stopNormal),
      viewOf(skinimages::stopPressed),      viewOf(skinimages::stopDisabled),
      viewOf(skinimages::linkLight),        viewOf(skinimages::linkDark),
      viewOf(skinimages::resizeGrip),
  };
  return views;
}

}  // namespace soniqa
