// Layers and their damage, the text layer's cache, image buttons and the input routing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "TestFont.h"
#include "identifier/skin/Layer.h"
#include "identifier/skin/SkinImages.h"
#include "identifier/skin/TextLayer.h"
#include "identifier/skin/Widget.h"

namespace soniqa {
namespace {

using Rects = std::vector<Rect>;

// A window stand-in that records what its widgets ask of it.
class RecordingHost : public WidgetHost {
 public:
  // Only counts the request and paints nothing, so the damage stays in the layer list for the test
  // to inspect.
  bool redraw() override {
    ++redraws;
    return true;
  }
  // The argument is checked here, so each test that clicks a button also verifies that its command
  // carries 0.
  void sendCommand(CommandCode code, int32_t argument) override {
    commands.push_back(code);
    EXPECT_EQ(argument, 0);
  }
  int redraws = 0;
  std::vector<CommandCode> commands;
};

// Uses EXPECT_TRUE because gtest's ASSERT macros work only in functions that return void.
Bitmap32 solid(int w, int h, uint32_t value) {
  Bitmap32 b;
  EXPECT_TRUE(b.allocate({0, 0, w, h}));
  b.fill(b.rect(), value);
  return b;
}

TEST(Layers, DamageFollowsConstructionResizeMoveAndVisibility) {
  LayerList list;
  Bitmap32 image = solid(100, 10, 0xFF000000);
  const ImageView view = image.view();
  auto layer = std::make_unique<ImageLayer>(list, &view, view.rect, 0, 0, false);
  EXPECT_EQ(list.damage().rectangles(), (Rects{{0, 0, 100, 10}}));

  // Damage accumulates until it is cleared, so each step starts from an empty region to show its
  // own effect.
  list.damage().clear();
  layer->resizeBy(20, 0);
  EXPECT_EQ(list.damage().rectangles(), (Rects{{100, 0, 120, 10}})) << "only the new strip";

  list.damage().clear();
  // After the resize the layer spans x 0..120. Moved by 20 it spans 20..140, and the two
  // overlapping places are reported as one rectangle, 0..140.
  layer->moveBy(20, 0);
  EXPECT_EQ(list.damage().rectangles(), (Rects{{0, 0, 140, 10}})) << "old and new place";

  list.damage().clear();
  layer->setVisible(true);
  EXPECT_TRUE(list.damage().isEmpty()) << "no change, no damage";
  layer->setVisible(false);
  EXPECT_EQ(list.damage().rectangles(), (Rects{{20, 0, 140, 10}}));

  list.damage().clear();
  // Destruction also takes the layer out of the list. A layer must therefore not outlive its list,
  // which is why the tests declare the list first.
  layer.reset();
  EXPECT_TRUE(list.damage().isEmpty()) << "a hidden layer leaves nothing to repaint";
  EXPECT_TRUE(list.layers().empty());
}

TEST(Layers, PaintInListOrderClippedToTheirRectangles) {
  LayerList list;
  Bitmap32 red = solid(4, 4, 0xFFFF0000);
  Bitmap32 halfBlue = solid(2, 2, 0x800000FF);
  Mask8 mask;
  ASSERT_TRUE(mask.allocate({0, 0, 2, 2}));
  mask.fill(mask.rect(), 255);
  const ImageView redView = red.view(), blueView = halfBlue.view(), maskView = mask.view();
  // The order of construction is the painting order. Pixel (1,1) gets red and then half blue over
  // it; (3,3) lies beyond the blue square, which ends at 3, and gets red and then opaque white
  // through the mask.
  ImageLayer base(list, &redView, redView.rect, 0, 0, false);
  BlendLayer blend(list, &blueView, blueView.rect, 1, 1, false);
  MaskLayer tinted(list, &maskView, maskView.rect, 2, 2, false, 0xFFFFFFFF, 255);
  Bitmap32 surface = solid(6, 6, 0);
  list.paint(surface, {0, 0, 6, 6});
  EXPECT_EQ(surface.row32(0)[0], 0xFFFF0000u);
  EXPECT_EQ(surface.row32(1)[1], over(0xFFFF0000u, 0x800000FFu));
  EXPECT_EQ(surface.row32(3)[3], 0xFFFFFFFFu);
  EXPECT_EQ(surface.row32(5)[5], 0u) << "outside every layer";
  // a clip limits the painting
  Bitmap32 clipped = solid(6, 6, 0);
  // Pixel (1,1) lies inside both the red and the blue layer, so only the one-pixel clip can keep
  // it at 0.
  list.paint(clipped, {0, 0, 1, 1});
  EXPECT_EQ(clipped.row32(1)[1], 0u);
}

TEST(Layers, TiledMiddleRepeatsOneColumn) {
  LayerList list;
  Bitmap32 cap = solid(24, 3, 0);
  // Column 0 carries its row number in the colour and the other columns stay 0. Reading 0xFF000002
  // in row 2 therefore proves that both the source column and the source row were right.
  for (int y = 0; y < 3; ++y) cap.row32(y)[0] = 0xFF000000u | uint32_t(y);
  const ImageView capView = cap.view();
  // the middle of a 200-wide bar: (24, 0, 176, 3), tile origin x = 24, source column 0
  ImageLayer middle(list, &capView, {0, 0, 1, 3}, {24, 0, 176, 3}, 0, 0, 24, 0, true);
  Bitmap32 surface = solid(200, 3, 0);
  list.paint(surface, surface.rect());
  // Checks the first, an inner and the last column of the bar. Its right edge, 176, is exclusive,
  // so columns 23 and 176 must stay untouched.
  for (int x : {24, 100, 175}) EXPECT_EQ(surface.row32(2)[x], 0xFF000002u) << x;
  EXPECT_EQ(surface.row32(2)[23], 0u);
  EXPECT_EQ(surface.row32(2)[176], 0u);
}

class TextLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = Font::parse(testfont::build(testfont::sampleFont()));
    ASSERT_TRUE(font_);
  }
  std::unique_ptr<TextLayer> make(const std::string& text, uint32_t flags) {
    // At size 20 an advance of 500 units is 10 pixels, and the baseline is at y = 16. The layer
    // gets a raw font pointer, so font_ must outlive it; layers held by a test body are gone
    // before the fixture's members.
    return std::make_unique<TextLayer>(list_, Rect{0, 0, 40, 20}, text, font_.get(),
                                       TextTransform::scaled(20, 0, 16), 0, 0xFFFFFFFF, flags);
  }
  LayerList list_;
  std::unique_ptr<Font> font_;
};

TEST_F(TextLayers, EqualTextCausesNoRepaintAndNewTextRendersTheCache) {
  auto layer = make("A", textflags::kCached | textflags::kEllipsis);
  list_.damage().clear();
  layer->setText("A");
  EXPECT_TRUE(list_.damage().isEmpty());
  // New text damages the whole rectangle, not just the part where the glyphs differ.
  layer->setText("AA");
  EXPECT_EQ(list_.damage().rectangles(), (Rects{{0, 0, 40, 20}}));
  Bitmap32 surface = solid(40, 20, 0);
  list_.paint(surface, surface.rect());
  // The second A starts at x = 10, so x = 15 is 5 pixels into it, a column that the glyph fills at
  // this height.
  EXPECT_EQ(surface.row32(10)[15], 0xFFFFFFFFu) << "the second A is in the cache";
  EXPECT_FLOAT_EQ(layer->advanceWidth(), 20.0f);
}

TEST_F(TextLayers, ResizeDamagesTheStripOrWithEllipsisTheWholeRectangle) {
  auto plain = make("A", textflags::kCached);
  list_.damage().clear();
  plain->resizeBy(10, 0);
  EXPECT_EQ(list_.damage().rectangles(), (Rects{{40, 0, 50, 20}}));
  // Removes the first layer so that it neither paints nor adds damage in the second half.
  plain.reset();

  // Six letters need 60 pixels and are cut at both widths. At 40 the layout is two letters and the
  // ellipsis, at 50 three letters and the ellipsis. Widening thus changes pixels inside the old
  // rectangle, and damaging the new strip alone would leave the old ellipsis on screen.
  auto cut = make("AAAAAA", textflags::kCached | textflags::kEllipsis);
  list_.damage().clear();
  cut->resizeBy(10, 0);
  EXPECT_EQ(list_.damage().rectangles(), (Rects{{0, 0, 50, 20}}));
  Bitmap32 surface = solid(50, 20, 0);
  list_.paint(surface, surface.rect());
  // 50 px: "AAA" and the ellipsis (three small blocks at the baseline) — the fourth A is gone
  EXPECT_EQ(surface.row32(10)[25], 0xFFFFFFFFu);
  EXPECT_EQ(surface.row32(10)[35], 0u);
  EXPECT_EQ(surface.row32(15)[31], 0xFFFFFFFFu);
}

TEST_F(TextLayers, DirectDrawingMatchesTheCache) {
  auto cached = make("AeA\xC3\x85", textflags::kCached);
  Bitmap32 fromCache = solid(40, 20, 0xFF102030);
  list_.paint(fromCache, fromCache.rect());
  // Without this the second surface would be painted by both layers and the comparison would prove
  // nothing.
  cached.reset();
  auto direct = make("AeA\xC3\x85", 0);
  Bitmap32 drawn = solid(40, 20, 0xFF102030);
  list_.paint(drawn, drawn.rect());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(fromCache.row32(y)[x], drawn.row32(y)[x]) << x << "," << y;
  // Two blank surfaces would also compare equal, so this makes sure that text was drawn at all.
  EXPECT_EQ(drawn.row32(10)[5], 0xFFFFFFFFu);
}

// --- buttons and routing ---

class Buttons : public ::testing::Test {
 protected:
  Buttons() : router_(LockRef(lock_), &host_, [this](bool on) { captures_.push_back(on); }) {}

  std::unique_ptr<ImageButton> button(int x, int y, CommandCode code, const ImageView* hoverImage = nullptr,
                                      uint32_t mode = 0) {
    const SkinViews& v = skinViews();
    auto b = std::make_unique<ImageButton>(&host_, layers_, code, &v.identifyNormal, &v.identifyPressed,
                                           &v.identifyDisabled, hoverImage, x, y, mode);
    // The router gets a raw pointer while the test keeps ownership, so the button has to stay
    // alive as long as input is routed to it.
    router_.addWidget(b.get());
    return b;
  }

  std::recursive_mutex lock_;
  RecordingHost host_;
  LayerList layers_;
  WidgetRouter router_;
  std::vector<bool> captures_;
  const CommandCode find_ = platform::winsys::commandCode("FIND");
};

TEST_F(Buttons, ClickIsPressAndReleaseOnTheButton) {
  auto b = button(10, 21, find_);
  const SkinViews& v = skinViews();
  // The button is 24x24 at (10,21), so (22,33) is its pixel (12,12), which is opaque.
  EXPECT_TRUE(router_.onButtonDown(22, 33));
  EXPECT_TRUE(b->isPressed());
  EXPECT_EQ(b->layer().image(), &v.identifyPressed);
  EXPECT_EQ(router_.captured(), b.get());
  EXPECT_TRUE(router_.onButtonUp(22, 33));
  EXPECT_EQ(host_.commands, (std::vector<CommandCode>{find_}));
  EXPECT_FALSE(b->isPressed());
  EXPECT_EQ(b->layer().image(), &v.identifyNormal);
  // The callback reports the capture once when the press takes it and once when the release gives
  // it up.
  EXPECT_EQ(captures_, (std::vector<bool>{true, false}));
  EXPECT_GE(host_.redraws, 2);
}

TEST_F(Buttons, ReleaseOutsideDoesNotFireButDraggingBackDoes) {
  auto b = button(10, 21, find_);
  router_.onButtonDown(22, 33);
  // x = 100 is far outside the button, which ends at 34. The press captured the pointer, so the
  // button still learns of the move and shows its normal state.
  router_.onMouseMove(100, 33);
  EXPECT_FALSE(b->isPressed()) << "shows pressed only while the pointer is over it";
  router_.onButtonUp(100, 33);
  EXPECT_TRUE(host_.commands.empty());

  router_.onButtonDown(22, 33);
  router_.onMouseMove(100, 33);
  router_.onMouseMove(21, 32);
  EXPECT_TRUE(b->isPressed());
  router_.onButtonUp(21, 32);
  // One command in total: the first press, released outside, contributed none.
  EXPECT_EQ(host_.commands.size(), 1u);
}

TEST_F(Buttons, TransparentPixelsAreNotPartOfTheButton) {
  auto b = button(10, 21, find_);
  EXPECT_FALSE(b->hitTest(10, 21)) << "corner of the 24x24 image is transparent";
  EXPECT_TRUE(b->hitTest(22, 33));
  EXPECT_FALSE(router_.onButtonDown(10, 21)) << "goes to the window (a move) instead";
  EXPECT_EQ(router_.captured(), nullptr);
  auto byRect = button(50, 21, find_, nullptr, ImageButton::kHitByRectangle);
  // The same transparent corner counts here because the mode tests the rectangle alone. It covers
  // x 50..73, so 74 is already outside.
  EXPECT_TRUE(byRect->hitTest(50, 21));
  EXPECT_FALSE(byRect->hitTest(74, 21));
}

TEST_F(Buttons, DisabledButtonSwallowsTheClickWithoutPressing) {
  auto b = button(10, 21, find_);
  b->setEnabled(false);
  EXPECT_EQ(b->layer().image(), &skinViews().identifyDisabled);
  // True means the click was consumed, so it does not fall through to the window. Nothing is
  // captured, which is why the release below is not handled.
  EXPECT_TRUE(router_.onButtonDown(22, 33));
  EXPECT_EQ(router_.captured(), nullptr);
  EXPECT_FALSE(b->isPressed());
  EXPECT_TRUE(captures_.empty());
  EXPECT_FALSE(router_.onButtonUp(22, 33));
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(Buttons, HoverMovesFromOneButtonToTheNextInOrder) {
  const ImageView* hoverImage = &skinViews().stopNormal;
  auto first = button(0, 0, find_, hoverImage);
  auto second = button(24, 0, platform::winsys::commandCode("STOP"), hoverImage);
  auto noHover = button(48, 0, find_);
  router_.onMouseMove(12, 12);
  EXPECT_TRUE(first->isHovered());
  EXPECT_EQ(first->layer().image(), hoverImage);
  router_.onMouseMove(36, 12);
  EXPECT_FALSE(first->isHovered());
  EXPECT_TRUE(second->isHovered());
  EXPECT_EQ(router_.hovered(), second.get());
  // The router still tracks a button without a hover image as the hovered one. That is how the
  // previous button learns that the pointer has left it.
  router_.onMouseMove(60, 12);
  EXPECT_FALSE(noHover->isHovered()) << "no hover image, no hover state";
  EXPECT_EQ(router_.hovered(), noHover.get());
  EXPECT_FALSE(second->isHovered());
}

TEST_F(Buttons, FireOnPressModeAndHiddenButtons) {
  auto b = button(10, 21, find_, nullptr, ImageButton::kFireOnPress);
  router_.onButtonDown(22, 33);
  EXPECT_EQ(host_.commands.size(), 1u);
  router_.onButtonUp(22, 33);
  EXPECT_EQ(host_.commands.size(), 1u) << "not again on release";
  // Construction and the click have left damage behind; clearing it ties the next check to the
  // hiding alone.
  layers_.damage().clear();
  b->setVisible(false);
  EXPECT_FALSE(layers_.damage().isEmpty());
  // A hidden button lets the click through, unlike a disabled one, which consumes it.
  EXPECT_FALSE(router_.onButtonDown(22, 33));
}

TEST_F(Buttons, MovedButtonIsHitAndPaintedAtItsNewPlace) {
  auto b = button(100, 21, find_);
  layers_.damage().clear();
  b->moveBy(100, 0);  // the window grew by 100
  // The old and new places lie 76 pixels apart, so they stay two rectangles and the area between
  // them is not repainted.
  EXPECT_EQ(layers_.damage().rectangles(), (std::vector<Rect>{{100, 21, 124, 45}, {200, 21, 224, 45}}));
  EXPECT_FALSE(b->hitTest(112, 33));
  EXPECT_TRUE(b->hitTest(212, 33));
  Bitmap32 surface = solid(240, 66, 0);
  layers_.paint(surface, surface.rect());
  EXPECT_EQ(surface.row32(33)[212], skinViews().identifyNormal.pixelAt(12, 12));
  EXPECT_EQ(surface.row32(33)[112], 0u);
}

TEST_F(Buttons, SetImagesKeepsWhatIsNull) {
  auto b = button(10, 21, find_);
  const SkinViews& v = skinViews();
  b->setImages(&v.stopNormal, nullptr, nullptr, nullptr);
  b->setCommand(platform::winsys::commandCode("STOP"));
  EXPECT_EQ(b->layer().image(), &v.stopNormal);
  router_.onButtonDown(22, 33);
  // The null pressed image kept the earlier one, so pressing shows identifyPressed even though the
  // normal image and the command were replaced.
  EXPECT_EQ(b->layer().image(), &v.identifyPressed);
  router_.onButtonUp(22, 33);
  EXPECT_EQ(host_.commands, (std::vector<CommandCode>{platform::winsys::commandCode("STOP")}));
}

// A worker changes a text under the UiLock while input is routed and the surface repainted.
TEST(UiLocking, WorkerTextChangesAndInputShareTheLock) {
  auto font = Font::parse(testfont::build(testfont::sampleFont()));
  ASSERT_TRUE(font);
  std::recursive_mutex lock;
  RecordingHost host;
  LayerList layers;
  // The router receives the lock itself, so the loop below calls it without a guard. Direct calls
  // to the text and the layers have to take the lock first.
  WidgetRouter router(LockRef(lock), &host);
  TextLayer text(layers, {0, 0, 100, 20}, "A", font.get(), TextTransform::scaled(20, 0, 16), 0, 0xFFFFFFFF,
                 textflags::kCached | textflags::kEllipsis);
  const SkinViews& v = skinViews();
  ImageButton b(&host, layers, platform::winsys::commandCode("FIND"), &v.identifyNormal, &v.identifyPressed,
                &v.identifyDisabled, nullptr, 0, 0);
  router.addWidget(&b);
  std::atomic<bool> stop{false};
  // Nothing between here and join() may leave the test early, as an ASSERT would: destroying a
  // thread that is still joinable terminates the program.
  std::thread worker([&] {
    for (int i = 0; !stop; ++i) {
      std::lock_guard guard(lock);
      // The two texts alternate because setting an equal text causes no damage and would give the
      // painting loop nothing to do.
      text.setText(i % 2 ? "AAA" : "A");
    }
  });
  Bitmap32 surface = solid(100, 30, 0);
  for (int i = 0; i < 200; ++i) {
    router.onButtonDown(12, 12);
    router.onButtonUp(12, 12);
    // One guard spans reading, painting and clearing. If it were released in between, the worker
    // could change the rectangles during the iteration, or add damage that clear() would then
    // discard unpainted.
    std::lock_guard guard(lock);
    for (const Rect& r : layers.damage().rectangles()) layers.paint(surface, r);
    layers.damage().clear();
  }
  stop = true;
  worker.join();
  // The worker sends no commands, so the count is one per click however the threads interleave.
  EXPECT_EQ(host.commands.size(), 200u);
}

}  // namespace
}  // namespace soniqa
