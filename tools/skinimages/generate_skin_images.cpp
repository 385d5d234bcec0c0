// Draws the window's sixteen skin images and writes them as a C++ source in the stored image format
// (big-endian width, height, stride, reserved; then the rows). Shapes are anti-aliased by 8 x 8
// supersampling; 32-bit images are premultiplied grey.
//   usage: generate_skin_images OUTPUT.cpp
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Premultiplied grey pixel in floats 0..1.
struct Grey {
  float c = 0, a = 0;
};

using Inside = std::function<bool(float x, float y)>;

struct Canvas {
  int w, h;
  std::vector<Grey> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_ * h_)) {}
  Grey& at(int x, int y) { return px[size_t(y * w + x)]; }
};

constexpr int kSamples = 8;

float coverage(const Inside& inside, int x, int y) {
  int hits = 0;
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx)
      if (inside(x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples)) ++hits;
  return float(hits) / (kSamples * kSamples);
}

// Composites grey level `level` at alpha `alpha` (both 0..1, level unpremultiplied) over the canvas
// wherever the shape covers it; `alphaAt` may vary the alpha by position.
void paint(Canvas& c, const Inside& inside, const std::function<float(float, float)>& levelAt,
           const std::function<float(float, float)>& alphaAt) {
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const float cov = coverage(inside, x, y);
      if (cov == 0) continue;
      const float a = cov * alphaAt(x + 0.5f, y + 0.5f);
      const float s = levelAt(x + 0.5f, y + 0.5f) * a;
      Grey& d = c.at(x, y);
      d.c = s + d.c * (1 - a);
      d.a = a + d.a * (1 - a);
    }
}

void paintFlat(Canvas& c, const Inside& inside, float level, float alpha) {
  paint(c, inside, [=](float, float) { return level; }, [=](float, float) { return alpha; });
}

// A soft ring of light or shadow around a disc: alpha falls from `alpha` at radius r0 to 0 at r1.
void paintHalo(Canvas& c, float cx, float cy, float r0, float r1, float level, float alpha) {
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      if (d >= r1) continue;
      const float t = d <= r0 ? 1.0f : 1.0f - (d - r0) / (r1 - r0);
      const float a = alpha * t * t;
      Grey& p = c.at(x, y);
      p.c = level * a + p.c * (1 - a);
      p.a = a + p.a * (1 - a);
    }
}

Inside disc(float cx, float cy, float r) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) <= r; };
}

Inside ring(float cx, float cy, float r0, float r1) {
  return [=](float x, float y) {
    const float d = std::hypot(x - cx, y - cy);
    return d >= r0 && d <= r1;
  };
}

Inside segment(float ax, float ay, float bx, float by, float width) {
  return [=](float x, float y) {
    const float vx = bx - ax, vy = by - ay;
    float t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy);
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(x - (ax + t * vx), y - (ay + t * vy)) <= width / 2;
  };
}

Inside triangle(float ax, float ay, float bx, float by, float cx, float cy) {
  return [=](float x, float y) {
    auto side = [&](float px, float py, float qx, float qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
    const float s1 = side(ax, ay, bx, by), s2 = side(bx, by, cx, cy), s3 = side(cx, cy, ax, ay);
    return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
  };
}

Inside either(Inside a, Inside b) {
  return [=](float x, float y) { return a(x, y) || b(x, y); };
}

// --- the bar's two ends: rows 3..62, rounded by elliptic corners mirrored about y = 33 ---

float mirrorY(float y) { return y <= 33 ? y : 66 - y; }

// Left end: a wide ellipse from x = 19 at the top and bottom rows to x = 3 on rows 27..38.
Inside leftCapShape() {
  return [](float x, float y) {
    if (y < 3 || y > 63) return false;
    const float yy = mirrorY(y);
    const float cx = 25.0f, rx = 22.0f, cy = 27.0f, ry = 24.35f;
    if (yy >= cy) return x >= cx - rx;
    const float t = (cy - yy) / ry;
    if (t >= 1) return false;
    return x >= cx - rx * std::sqrt(1 - t * t);
  };
}

// Right end: straight edge at x = 21 on rows 11..54 with corners curving in to x = 13.
Inside rightCapShape() {
  return [](float x, float y) {
    if (y < 3 || y > 63) return false;
    const float yy = mirrorY(y);
    const float cx = 6.0f, rx = 15.0f, cy = 11.0f, ry = 8.6f;
    if (yy >= cy) return x <= cx + rx;
    const float t = (cy - yy) / ry;
    if (t >= 1) return false;
    return x <= cx + rx * std::sqrt(1 - t * t);
  };
}

// Shading of an end: translucent dark body with a grey ramp, a top highlight and a low light band,
// all inside the end's shape.
Canvas capShading(const Inside& shape) {
  Canvas c(24, 66);
  paint(c, shape, [](float, float y) { return (7.0f + (y - 3) * (37.0f / 59.0f)) / 51.0f; },
        [](float, float) { return 51.0f / 255.0f; });
  const Inside highlight = [shape](float x, float y) { return y >= 3 && y < 12 && shape(x, y); };
  paint(c, highlight, [](float, float) { return 0.94f; },
        [](float, float y) {
          const float t = 1.0f - (y - 3) / 9.0f;
          return (190.0f / 255.0f) * t * t;
        });
  const Inside band = [shape](float x, float y) { return y >= 55 && y < 60 && shape(x, y); };
  paint(c, band, [](float, float) { return 0.9f; },
        [](float, float y) { return (70.0f / 255.0f) * (1.0f - std::fabs(y - 57.5f) / 3.0f); });
  return c;
}

Canvas maskOf(const Inside& shape, int w, int h) {
  Canvas c(w, h);
  paintFlat(c, shape, 1.0f, 1.0f);
  return c;
}

// --- buttons ---

enum class Halo { Light, Dark, None };

Canvas buttonDisc(Halo halo) {
  Canvas c(24, 24);
  if (halo == Halo::Light) paintHalo(c, 12, 12, 9.0f, 12.0f, 1.0f, 0.55f);
  if (halo == Halo::Dark) paintHalo(c, 12, 12, 9.0f, 12.0f, 0.0f, 0.55f);
  paintFlat(c, disc(12, 12, 9.0f), 1.0f, 1.0f);
  return c;
}

Canvas identifyButton(Halo halo, int grey) {
  Canvas c = buttonDisc(halo);
  const Inside magnifier = either(ring(10.6f, 10.6f, 2.2f, 4.0f), segment(13.6f, 13.6f, 16.4f, 16.4f, 2.6f));
  paintFlat(c, magnifier, grey / 255.0f, 1.0f);
  return c;
}

Canvas stopButton(Halo halo, int grey) {
  Canvas c = buttonDisc(halo);
  const Inside cross = either(segment(8.5f, 8.5f, 15.5f, 15.5f, 2.6f), segment(15.5f, 8.5f, 8.5f, 15.5f, 2.6f));
  paintFlat(c, cross, grey / 255.0f, 1.0f);
  return c;
}

Canvas linkButton(int topGrey) {
  Canvas c(12, 12);
  paint(c, disc(6, 6, 5.6f), [=](float, float y) { return (topGrey - (y - 0.5f) * 2.5f) / 255.0f; },
        [](float, float) { return 1.0f; });
  const Inside arrow = either(segment(2.8f, 6.0f, 7.0f, 6.0f, 1.7f), triangle(5.8f, 2.9f, 9.6f, 6.0f, 5.8f, 9.1f));
  paintFlat(c, arrow, 1.0f, 1.0f);
  return c;
}

Canvas resizeGrip() {
  Canvas c(16, 16);
  for (float len : {4.5f, 8.5f, 12.5f}) {
    // a dark line with a light one beside it, both translucent
    paintFlat(c, segment(15.5f - len, 15.0f, 15.0f, 15.5f - len, 1.1f), 0.0f, 0.35f);
    paintFlat(c, segment(14.5f - len, 15.0f, 15.0f, 14.5f - len, 1.0f), 1.0f, 0.45f);
  }
  return c;
}

// --- output ---

struct Named {
  std::string name;
  Canvas canvas;
  bool mask;
};

Canvas glyph(const unsigned char (&rows)[8][8]) {
  Canvas c(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) c.at(x, y) = {rows[y][x] / 255.0f, rows[y][x] / 255.0f};
  return c;
}

uint8_t toByte(float v) { return uint8_t(std::clamp(std::lround(v * 255.0f), 0L, 255L)); }

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

std::vector<uint8_t> encode(const Named& img) {
  const Canvas& c = img.canvas;
  std::vector<uint8_t> out;
  putBig32(out, uint32_t(c.w));
  putBig32(out, uint32_t(c.h));
  putBig32(out, uint32_t(img.mask ? c.w : 4 * c.w));
  putBig32(out, 0);
  for (const Grey& p : c.px) {
    const uint8_t a = toByte(p.a);
    if (img.mask) {
      out.push_back(a);
    } else {
      const uint8_t g = std::min(toByte(p.c), a);  // premultiplied: no colour byte above alpha
      out.insert(out.end(), {g, g, g, a});
    }
  }
  return out;
}

void writeSource(FILE* f, const std::vector<Named>& images) {
  std::fprintf(f,
               "// Generated by tools/skinimages/generate_skin_images; do not edit.\n"
               "// The window's skin images in the stored image format.\n"
               "#include \"identifier/skin/SkinImages.h\"\n\n"
               "namespace soniqa::skinimages {\n");
  for (const Named& img : images) {
    const std::vector<uint8_t> bytes = encode(img);
    std::fprintf(f, "\nalignas(8) const uint8_t %s[%zu] = {", img.name.c_str(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
      std::fprintf(f, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", bytes[i]);
    std::fprintf(f, "\n};\n");
  }
  std::fprintf(f, "\n}  // namespace soniqa::skinimages\n");
}

// The row where the left end's edge first reaches half coverage, for checking the shape.
void reportEdges(const Canvas& left, const Canvas& right) {
  for (int y : {3, 4, 10, 11, 26, 27, 38, 39, 54, 55, 62}) {
    int first = -1, last = -1;
    for (int x = 0; x < 24; ++x) {
      if (first < 0 && left.px[size_t(y * 24 + x)].a >= 0.5f) first = x;
      if (right.px[size_t(y * 24 + x)].a >= 0.5f) last = x;
    }
    std::fprintf(stderr, "row %2d: left edge x=%d, right edge x=%d\n", y, first, last);
  }
}

const unsigned char kClose[8][8] = {
    {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff},
    {0xff, 0x10, 0xff, 0x10, 0x10, 0xff, 0x10, 0xff}, {0xff, 0x10, 0x10, 0xff, 0xff, 0x10, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0xff, 0xff, 0x10, 0x10, 0xff}, {0xff, 0x10, 0xff, 0x10, 0x10, 0xff, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}};
const unsigned char kAdjust[8][8] = {
    {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}};
const unsigned char kMinimize[8][8] = {
    {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0xff, 0x10, 0xff, 0xff, 0xff, 0xff, 0x10, 0xff},
    {0xff, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff}, {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  const Canvas leftShape = maskOf(leftCapShape(), 24, 66);
  const Canvas rightShape = maskOf(rightCapShape(), 24, 66);
  reportEdges(leftShape, rightShape);
  const std::vector<Named> images = {
      {"leftCapShape", leftShape, true},
      {"rightCapShape", rightShape, true},
      {"leftCapShading", capShading(leftCapShape()), false},
      {"rightCapShading", capShading(rightCapShape()), false},
      {"closeGlyph", glyph(kClose), true},
      {"adjustGlyph", glyph(kAdjust), true},
      {"minimizeGlyph", glyph(kMinimize), true},
      {"identifyNormal", identifyButton(Halo::Light, 113), false},
      {"identifyPressed", identifyButton(Halo::Dark, 113), false},
      {"identifyDisabled", identifyButton(Halo::None, 184), false},
      {"stopNormal", stopButton(Halo::Light, 87), false},
      {"stopPressed", stopButton(Halo::Dark, 87), false},
      {"stopDisabled", stopButton(Halo::None, 171), false},
      {"linkLight", linkButton(166), false},
      {"linkDark", linkButton(109), false},
      {"resizeGrip", resizeGrip(), false},
  };
  FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  writeSource(f, images);
  return std::fclose(f) == 0 ? 0 : 1;
}
