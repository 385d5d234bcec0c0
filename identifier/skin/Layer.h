// Layers paint the window's picture: each owns a rectangle of the window and paints it into the
// off-screen surface; a change adds the rectangle to the list's damage region. All layer
// operations run under the window's UiLock.
#pragma once

#include <cstdint>
#include <list>

#include "identifier/skin/GridRegion.h"
#include "identifier/skin/Pixels.h"

namespace soniqa {

class Layer;

// The layers of one window in painting order, and the region of window pixels to repaint.
class LayerList {
 public:
  LayerList() = default;
  LayerList(const LayerList&) = delete;
  LayerList& operator=(const LayerList&) = delete;

  GridRegion& damage() { return damage_; }
  const std::list<Layer*>& layers() const { return layers_; }
  // Every visible layer, in order, paints its part of the clip.
  void paint(Bitmap32& surface, const Rect& clip) const;

 private:
  friend class Layer;
  std::list<Layer*> layers_;
  GridRegion damage_;
};

class Layer {
 public:
  Layer(LayerList& list, const Rect& rect);
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Paints clip ∩ rectangle ∩ surface; nothing when hidden.
  virtual void paint(Bitmap32& surface, const Rect& clip) = 0;

  void invalidate();
  // Grows or shrinks the rectangle at its right and bottom; only the strip that appeared or
  // vanished is damaged.
  virtual void resizeBy(int32_t dw, int32_t dh);
  // Moves the rectangle (and what it shows); old and new places are damaged.
  virtual void moveBy(int32_t dx, int32_t dy);
  void setVisible(bool visible);

  const Rect& rect() const { return rect_; }
  bool isVisible() const { return visible_; }

 protected:
  Rect paintArea(const Bitmap32& surface, const Rect& clip) const;
  LayerList& list_;
  Rect rect_;

 private:
  std::list<Layer*>::iterator position_;
  bool visible_ = true;
};

// The three kinds that show a picture: a source view, a source rectangle inside it, an anchor
// (window position of the source origin) and, when tiled, a phase.
class ImageSourceLayer : public Layer {
 public:
  // Rectangle = the source rectangle moved by the anchor.
  ImageSourceLayer(LayerList& list, const ImageView* image, const Rect& source, int32_t anchorX, int32_t anchorY,
                   bool tiled);
  // Rectangle given; the source is repeated (or cut) to fill it.
  ImageSourceLayer(LayerList& list, const ImageView* image, const Rect& source, const Rect& rect, int32_t phaseX,
                   int32_t phaseY, int32_t anchorX, int32_t anchorY, bool tiled);

  // Shows another image (its whole rectangle) in the same place.
  void setImage(const ImageView* image);
  const ImageView* image() const { return image_; }
  // A new source rectangle inside the image (for an image that was recreated at another size).
  void setSource(const Rect& source) { source_ = source; }
  const Rect& source() const { return source_; }
  void moveBy(int32_t dx, int32_t dy) override;

 protected:
  // The source restricted to its source rectangle; null when there is nothing to show.
  ImageView sourceView() const;
  virtual int bytesPerPixel() const { return 4; }
  TileMapping mapping() const { return {phaseX_, phaseY_, anchorX_, anchorY_}; }
  int32_t anchorX() const { return anchorX_; }
  int32_t anchorY() const { return anchorY_; }
  bool tiled() const { return tiled_; }
  template <typename Plain, typename Tiled>
  void paintWith(Bitmap32& surface, const Rect& clip, Plain plain, Tiled tiledOp);

 private:
  const ImageView* image_;
  Rect source_;
  int32_t phaseX_ = 0, phaseY_ = 0, anchorX_ = 0, anchorY_ = 0;
  bool tiled_ = false;
};

// Replaces the destination pixels with the source pixels.
class ImageLayer : public ImageSourceLayer {
 public:
  using ImageSourceLayer::ImageSourceLayer;
  void paint(Bitmap32& surface, const Rect& clip) override;
};

// Composites a premultiplied source over the destination.
class BlendLayer : public ImageSourceLayer {
 public:
  using ImageSourceLayer::ImageSourceLayer;
  void paint(Bitmap32& surface, const Rect& clip) override;
  bool redrawImmediately = false;
};

// Tints an 8-bit mask with a colour and composites it over the destination with an opacity.
class MaskLayer : public ImageSourceLayer {
 public:
  MaskLayer(LayerList& list, const ImageView* mask, const Rect& source, int32_t anchorX, int32_t anchorY, bool tiled,
            uint32_t colour, uint32_t opacity);
  void paint(Bitmap32& surface, const Rect& clip) override;
  int bytesPerPixel() const override { return 1; }
  uint32_t colour;
  uint32_t opacity;
};

}  // namespace soniqa
