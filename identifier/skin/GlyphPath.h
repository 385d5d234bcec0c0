// A glyph outline or any other shape as a list of path commands with float coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soniqa {

struct PathBounds {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // maximum x + 1 and y + 1; all zero for an empty path
};

class GlyphPath {
 public:
  enum class Op : uint8_t { MoveTo, LineTo, QuadTo, Close, CurveClose };
  struct Command {
    Op op;
    float x = 0, y = 0;    // target (MoveTo, LineTo, QuadTo) or control point (CurveClose)
    float cx = 0, cy = 0;  // control point of QuadTo
  };

  void moveTo(float x, float y) { commands_.push_back({Op::MoveTo, x, y}); }
  void lineTo(float x, float y) { commands_.push_back({Op::LineTo, x, y}); }
  void quadTo(float cx, float cy, float x, float y) { commands_.push_back({Op::QuadTo, x, y, cx, cy}); }
  void close() { commands_.push_back({Op::Close}); }
  void curveClose(float cx, float cy) { commands_.push_back({Op::CurveClose, cx, cy}); }

  void translate(float dx, float dy);
  void scale(float s);
  void multiply(float a, float b, float c, float d);  // (x, y) -> (a x + c y, b x + d y)
  void transform(float a, float b, float c, float d, float tx, float ty);
  PathBounds bounds() const;
  void append(const GlyphPath& other);
  void clear() { commands_.clear(); }
  void reserve(size_t commands) { commands_.reserve(commands); }
  // Drops the commands from `size` on.
  void truncate(size_t size) {
    if (size < commands_.size()) commands_.resize(size);
  }

  const std::vector<Command>& commands() const { return commands_; }
  bool isEmpty() const { return commands_.empty(); }

 private:
  template <typename F>
  void forEachPoint(F f);

  std::vector<Command> commands_;
};

}  // namespace soniqa
