/*
 * Keeps the layers' places in the painting order, records which window pixels a change makes
 * stale, and paints each layer's part of a clip. Construction, moves, resizes and visibility
 * changes add to the list's shared damage region and draw nothing themselves. Painting of image
 * layers goes through paintWith, which clips, resolves the source view and picks the plain or
 * tiled pixel operation that the concrete layer supplies.
 */
#include "identifier/skin/Layer.h"

namespace soniqa {

void LayerList::paint(Bitmap32& surface, const Rect& clip) const {
  for (Layer* layer : layers_) layer->paint(surface, clip);
}

Layer::Layer(LayerList& list, const Rect& rect) : list_(list), rect_(rect) {
  // New layers go on top. A std::list iterator stays valid while other layers come and go, so the
  // destructor can remove exactly this entry; the list must outlive the layer.
  position_ = list_.layers_.insert(list_.layers_.end(), this);
  invalidate();
}

Layer::~Layer() {
  if (visible_) {
    visible_ = false;
    invalidate();
  }
  list_.layers_.erase(position_);
}

void Layer::invalidate() { list_.damage_.unite(rect_); }

void Layer::resizeBy(int32_t dw, int32_t dh) {
  const Rect old = rect_;
  rect_.x1 += dw;
  rect_.y1 += dh;
  GridRegion strip;
  strip.setRect(old);
  GridRegion now;
  now.setRect(rect_);
  // Toggling is an exclusive or, so the common part drops out: widening a layer that spans x 40 to
  // 167 by 50 leaves just the strip from 167 to 217.
  strip.toggle(now);
  list_.damage_.unite(strip);
}

void Layer::moveBy(int32_t dx, int32_t dy) {
  const Rect old = rect_;
  rect_ = rect_.translated(dx, dy);
  list_.damage_.unite(old);
  list_.damage_.unite(rect_);
}

void Layer::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // Hiding needs this as well, because whatever lies beneath must be painted again.
  invalidate();
}

Rect Layer::paintArea(const Bitmap32& surface, const Rect& clip) const {
  if (!visible_ || !surface.hasStorage()) return {};
  return clip.intersected(rect_).intersected(surface.rect());
}

ImageSourceLayer::ImageSourceLayer(LayerList& list, const ImageView* image, const Rect& source, int32_t anchorX,
                                   int32_t anchorY, bool tiled)
    : Layer(list, source.translated(anchorX, anchorY)),
      image_(image),
      source_(source),
      anchorX_(anchorX),
      anchorY_(anchorY),
      tiled_(tiled) {}

ImageSourceLayer::ImageSourceLayer(LayerList& list, const ImageView* image, const Rect& source, const Rect& rect,
                                   int32_t phaseX, int32_t phaseY, int32_t anchorX, int32_t anchorY, bool tiled)
    : Layer(list, rect),
      image_(image),
      source_(source),
      phaseX_(phaseX),
      phaseY_(phaseY),
      anchorX_(anchorX),
      anchorY_(anchorY),
      tiled_(tiled) {}

// Adds no damage and leaves the layer's rectangle alone, so the caller has to invalidate to get
// the new image painted. With a null image the layer paints nothing.
void ImageSourceLayer::setImage(const ImageView* image) {
  image_ = image;
  if (image_) source_ = image_->rect;
}

void ImageSourceLayer::moveBy(int32_t dx, int32_t dy) {
  // The anchor has to move with the rectangle; otherwise the frame would slide over a picture that
  // stays in place.
  anchorX_ += dx;
  anchorY_ += dy;
  Layer::moveBy(dx, dy);
}

ImageView ImageSourceLayer::sourceView() const {
  if (!image_ || image_->isNull()) return {};
  // The image may have been recreated smaller since source_ was set; the intersection keeps reads
  // inside it.
  const Rect r = source_.intersected(image_->rect);
  if (r.isEmpty()) return {};
  // keep the origin at the source rectangle's first pixel
  const uint8_t* origin = image_->row8(r.y0) + std::ptrdiff_t(r.x0 - image_->rect.x0) * bytesPerPixel();
  return {origin, image_->stride, r};
}

template <typename Plain, typename Tiled>
void ImageSourceLayer::paintWith(Bitmap32& surface, const Rect& clip, Plain plain, Tiled tiledOp) {
  const Rect area = paintArea(surface, clip);
  const ImageView source = sourceView();
  if (area.isEmpty() || source.isNull()) return;
  if (tiled_) {
    tiledOp(surface, area, source, mapping());
  } else {
    plain(surface, area, source, anchorX_, anchorY_);
  }
}

void ImageLayer::paint(Bitmap32& surface, const Rect& clip) {
  paintWith(
      surface, clip, [](Bitmap32& s, const Rect& a, const ImageView& v, int32_t dx, int32_t dy) { copy(s, a, v, dx, dy); },
      [](Bitmap32& s, const Rect& a, const ImageView& v, const TileMapping& m) { copyTiled(s, a, v, m); });
}

void BlendLayer::paint(Bitmap32& surface, const Rect& clip) {
  paintWith(
      surface, clip, [](Bitmap32& s, const Rect& a, const ImageView& v, int32_t dx, int32_t dy) { over(s, a, v, dx, dy); },
      [](Bitmap32& s, const Rect& a, const ImageView& v, const TileMapping& m) { overTiled(s, a, v, m); });
}

MaskLayer::MaskLayer(LayerList& list, const ImageView* mask, const Rect& source, int32_t anchorX, int32_t anchorY,
                     bool tiled, uint32_t colour_, uint32_t opacity_)
    : ImageSourceLayer(list, mask, source, anchorX, anchorY, tiled), colour(colour_), opacity(opacity_) {}

// colour and opacity are read at each paint, so a change to them shows once the area is painted
// again.
void MaskLayer::paint(Bitmap32& surface, const Rect& clip) {
  paintWith(
      surface, clip,
      [this](Bitmap32& s, const Rect& a, const ImageView& v, int32_t dx, int32_t dy) {
        tintOver(s, a, v, dx, dy, colour, opacity);
      },
      [this](Bitmap32& s, const Rect& a, const ImageView& v, const TileMapping& m) {
        tintOverTiled(s, a, v, m, colour, opacity);
      });
}

}  // namespace soniqa
