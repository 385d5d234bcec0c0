// Renders the embedded skin images, a composed 400 x 66 bar with its texts and a text sample to PNG
// files for review (pixels enlarged, over a chequerboard so translucency shows).
//   usage: skin_preview OUTPUT_FOLDER [SCALE]
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>
#include <vector>

#include "identifier/skin/Font.h"
#include "identifier/skin/Layer.h"
#include "identifier/skin/SkinImages.h"
#include "identifier/skin/TextLayer.h"

using namespace soniqa;

namespace {

// The first QImage only borrows the bitmap's pixels and would dangle once the bitmap is gone, so
// the deep copy is what gets returned.
QImage toQImage(const Bitmap32& b) {
  const QImage view(b.view().origin, b.rect().width(), b.rect().height(), b.stride(), QImage::Format_ARGB32_Premultiplied);
  return view.copy();
}

// Shows a one-byte-per-pixel mask as premultiplied white by repeating the coverage byte in all
// four channels: 0x80 becomes 0x80808080, half-transparent white.
QImage maskToQImage(const ImageView& m) {
  QImage out(m.rect.width(), m.rect.height(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < m.rect.height(); ++y)
    for (int x = 0; x < m.rect.width(); ++x) {
      const uint32_t c = m.maskAt(x, y);
      out.setPixel(x, y, c << 24 | c << 16 | c << 8 | c);
    }
  return out;
}

// Enlarged over a chequerboard.
QImage forReview(const QImage& image, int scale) {
  QImage out(image.width() * scale, image.height() * scale, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  // A new QImage starts uninitialised, so the tiles must cover it completely. The tile at (8, 0)
  // gives 8 / 8 = 1 and is grey, while (8, 8) gives 2 and is white; tiles overhanging the edge are
  // clipped.
  for (int y = 0; y < out.height(); y += 8)
    for (int x = 0; x < out.width(); x += 8)
      p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(200, 200, 200) : QColor(255, 255, 255));
  // Without the smooth-transform hint, QPainter scales by nearest neighbour, which keeps each
  // source pixel a hard-edged block.
  p.drawImage(QRect(0, 0, out.width(), out.height()), image);
  return out;
}

// Reports failure through its result instead of stopping, so the caller can go on with the
// remaining images.
bool save(const QImage& image, const QString& folder, const char* name) {
  const QString path = folder + "/" + name + ".png";
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The mask is tinted first because the shading is translucent and needs the colour beneath it. The
// 24 x 66 size matches the generator's cap images.
Bitmap32 composedCap(const uint8_t* shape, const uint8_t* shading) {
  Bitmap32 cap;
  cap.allocate({0, 0, 24, 66});
  tintCopy(cap, cap.rect(), viewOf(shape), 0, 0, 0xFF5D38C7, 255);
  over(cap, cap.rect(), viewOf(shading), 0, 0);
  return cap;
}

Bitmap32 glyphImage(const uint8_t* glyph, uint32_t opacity) {
  Bitmap32 b;
  b.allocate({0, 0, 8, 8});
  tintCopy(b, b.rect(), viewOf(glyph), 0, 0, 0xFFFFFFFF, opacity);
  return b;
}

// The main window's picture at width w, laid out as the window does it.
QImage composedBar(int w, const GlyphSource& fonts, const std::vector<std::string>& lines) {
  const int h = 66;
  LayerList list;
  Bitmap32 left = composedCap(skinimages::leftCapShape, skinimages::leftCapShading);
  Bitmap32 right = composedCap(skinimages::rightCapShape, skinimages::rightCapShading);
  // The layers below receive the addresses of these views, and the views refer to pixels held by
  // the two caps, so all four are declared before the layers and outlive them.
  const ImageView leftView = left.view(), rightView = right.view();
  const SkinViews& v = skinViews();
  ImageLayer leftLayer(list, &leftView, leftView.rect, 0, 0, false);
  // Column 0 of the right cap supplies the whole stretch between the caps. At w = 200 it runs from
  // x = 24 to x = 176, exactly where the right cap begins.
  ImageLayer middle(list, &rightView, {0, 0, 1, 66}, {24, 0, w - 24, 66}, 0, 0, 24, 0, true);
  ImageLayer rightLayer(list, &rightView, rightView.rect, w - 24, 0, false);
  std::vector<Bitmap32> glyphs;
  glyphs.push_back(glyphImage(skinimages::closeGlyph, 63));
  glyphs.push_back(glyphImage(skinimages::adjustGlyph, 63));
  glyphs.push_back(glyphImage(skinimages::minimizeGlyph, 63));
  // Views are taken only once all the glyph bitmaps are in place, and their addresses only once
  // this vector is full, since a later push_back could reallocate and leave the layers with
  // dangling pointers.
  std::vector<ImageView> glyphViews;
  for (const Bitmap32& g : glyphs) glyphViews.push_back(g.view());
  BlendLayer close(list, &glyphViews[0], glyphViews[0].rect, w - 18, 8, false);
  BlendLayer adjust(list, &glyphViews[1], glyphViews[1].rect, w - 27, 8, false);
  BlendLayer minimize(list, &glyphViews[2], glyphViews[2].rect, w - 36, 8, false);
  BlendLayer identify(list, &v.identifyNormal, v.identifyNormal.rect, 10, 21, false);
  BlendLayer link(list, &v.linkLight, v.linkLight.rect, w - 24, 27, false);
  const uint32_t flags = textflags::kCached | textflags::kEllipsis;
  // Three entries must be present in lines; a blank row is passed as an empty string. The text
  // boxes adjoin at y = 31 and y = 46 without overlapping.
  TextLayer first(list, {40, 13, w - 33, 31}, lines[0], &fonts, TextTransform::scaled(14, 40, 28), 0, 0xFFFFFFFF, flags);
  TextLayer second(list, {40, 31, w - 33, 46}, lines[1], &fonts, TextTransform::scaled(12, 40, 43), 0, 0xFFFFFFFF, flags);
  TextLayer third(list, {40, 46, w - 33, 59}, lines[2], &fonts, TextTransform::scaled(10, 40, 56), 0, 0xFFFFFFFF, flags);
  BlendLayer grip(list, &v.resizeGrip, v.resizeGrip.rect, w - 22, h - 22, false);
  Bitmap32 surface;
  surface.allocate({0, 0, w, h});
  // Clearing to transparent comes before painting, so whatever the layers leave uncovered lets the
  // chequerboard show through.
  surface.fill(surface.rect(), 0);
  for (const Rect& r : list.damage().rectangles()) list.paint(surface, r);
  return toQImage(surface);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [SCALE]\n", argv[0]);
    return 2;
  }
  // Qt picks its platform plugin while the application object is constructed, so this must be set
  // beforehand. The offscreen plugin needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // SCALE defaults to 4; zero, negative or non-numeric text ends up as 1.
  const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  if (!QDir().mkpath(folder)) return 1;

  // The mask flag must agree with how the generator encoded each image: one byte per pixel for
  // masks, four otherwise.
  struct Named {
    const char* name;
    const uint8_t* stored;
    bool mask;
  } images[] = {
      {"left-cap-shape", skinimages::leftCapShape, true},       {"right-cap-shape", skinimages::rightCapShape, true},
      {"left-cap-shading", skinimages::leftCapShading, false},  {"right-cap-shading", skinimages::rightCapShading, false},
      {"close-glyph", skinimages::closeGlyph, true},            {"adjust-glyph", skinimages::adjustGlyph, true},
      {"minimize-glyph", skinimages::minimizeGlyph, true},      {"identify-normal", skinimages::identifyNormal, false},
      {"identify-pressed", skinimages::identifyPressed, false}, {"identify-disabled", skinimages::identifyDisabled, false},
      {"stop-normal", skinimages::stopNormal, false},           {"stop-pressed", skinimages::stopPressed, false},
      {"stop-disabled", skinimages::stopDisabled, false},       {"link-light", skinimages::linkLight, false},
      {"link-dark", skinimages::linkDark, false},               {"resize-grip", skinimages::resizeGrip, false},
  };
  bool ok = true;
  for (const Named& n : images) {
    const ImageView v = viewOf(n.stored);
    QImage image = n.mask ? maskToQImage(v)
                          : QImage(v.origin, v.rect.width(), v.rect.height(), v.stride, QImage::Format_ARGB32_Premultiplied).copy();
    // The &= still evaluates its right side after a failure, so one unwritable file doesn't keep
    // the others from being tried.
    ok &= save(forReview(image, scale), folder, n.name);
  }

  FontList fonts;
  fonts.add(loadFirstFont({"Arial", "Geneva"}));
  fonts.add(loadFirstFont({"LastResort"}));
  // By this point the individual skin images are already written; only the bars depend on a font.
  if (fonts.isEmpty()) {
    std::fprintf(stderr, "Soniqa: no font found\n");
    return 1;
  }
  // The bars are enlarged by a fixed 2, whatever SCALE says, so this one becomes 400 x 132 pixels.
  ok &= save(forReview(composedBar(200, fonts, {"Soniqa ready", "Click to identify song", ""}), 2), folder, "bar-200");
  // The UTF-8 escapes exercise the text path with an em dash, an e followed by a combining acute
  // accent, precomposed letters and curly quotes.
  ok &= save(forReview(composedBar(400, fonts, {"Smells Like Teen Spirit (Butch Vig mix) \xE2\x80\x94 Nevermind",
                                                "Nirvana", "Caf\x65\xCC\x81 \xC3\x85ngstr\xC3\xB6m \xE2\x80\x9Cquoted\xE2\x80\x9D"}),
                       2),
             folder, "bar-400");
  return ok ? 0 : 1;
}
