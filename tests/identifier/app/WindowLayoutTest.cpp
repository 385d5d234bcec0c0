// Soniqa's main window on the test display: the layout at the smallest width and after a resize from
// outside, hit testing by pixel, the context menu, the preferred size, and the waveform drawing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <vector>

#include "AppTestSupport.h"
#include "HeldHttpPeer.h"
#include "platform/desktop/X11Desktop.h"
#include "identifier/skin/SkinImages.h"
#include "platform/winsys/PopupMenu.h"

namespace soniqa {
namespace {

using apptest::PrivateSettings;
using apptest::startedController;

TEST(MainWindow, LayoutAtTheSmallestWidth) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  RecursiveLockHolder ui(window->uiLockObjectForTests());
  EXPECT_EQ(window->currentWidth(), 200);
  EXPECT_EQ(window->clientRect(), (platform::winsys::WinRect{0, 0, 200, 66}));
  EXPECT_EQ(window->waveformBuffer().rect(), (Rect{0, 0, 127, 40}));
  EXPECT_EQ(window->waveformLayer()->rect(), (Rect{40, 13, 167, 53}));
  EXPECT_EQ(window->middleLayer()->rect(), (Rect{24, 0, 176, 66}));
  EXPECT_EQ(window->rightCapLayer()->rect(), (Rect{176, 0, 200, 66}));
  EXPECT_EQ(window->gripLayer()->rect(), (Rect{178, 44, 194, 60}));
  EXPECT_EQ(window->statusLine(0)->rect(), (Rect{40, 13, 167, 31}));
  EXPECT_EQ(window->statusLine(2)->rect(), (Rect{40, 46, 167, 59}));
  EXPECT_EQ(window->windowButton(0)->layer().rect(), (Rect{182, 8, 190, 16}));  // close
  EXPECT_EQ(window->windowButton(2)->layer().rect(), (Rect{164, 8, 172, 16}));  // minimize
  EXPECT_EQ(window->findButton()->layer().rect(), (Rect{10, 21, 34, 45}));
  EXPECT_EQ(window->linkButton()->layer().rect(), (Rect{176, 27, 188, 39}));
  EXPECT_FALSE(window->linkButton()->isVisible());
  EXPECT_EQ(window->statusText(1), "Click to identify song");
}

TEST(MainWindow, ResizeFromOutsideMovesTheRightSideAndWidensTheMiddle) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  struct Snapshot {
    Rect rightCap, grip, link, close, adjust, minimize, middle, waveform, line1, line3;
  };
  auto snapshot = [&] {
    RecursiveLockHolder ui(window->uiLockObjectForTests());
    return Snapshot{window->rightCapLayer()->rect(), window->gripLayer()->rect(), window->linkButton()->layer().rect(),
                    window->windowButton(0)->layer().rect(), window->windowButton(1)->layer().rect(),
                    window->windowButton(2)->layer().rect(), window->middleLayer()->rect(),
                    window->waveformLayer()->rect(), window->statusLine(0)->rect(), window->statusLine(2)->rect()};
  };
  const Snapshot before = snapshot();
  // What the window system reports when another program sizes the window to 300 x 100.
  window->onSize(300, 100);
  const Snapshot after = snapshot();
  for (auto [was, now] : {std::pair{before.rightCap, after.rightCap}, {before.grip, after.grip},
                          {before.link, after.link}, {before.close, after.close}, {before.adjust, after.adjust},
                          {before.minimize, after.minimize}})
    EXPECT_EQ(now, was.translated(100, 0));
  for (auto [was, now] : {std::pair{before.middle, after.middle}, {before.waveform, after.waveform},
                          {before.line1, after.line1}, {before.line3, after.line3}}) {
    EXPECT_EQ(now.x0, was.x0);
    EXPECT_EQ(now.x1, was.x1 + 100);
    EXPECT_EQ(now.y1, was.y1);  // the skin stays 66 high
  }
  EXPECT_EQ(window->waveformBuffer().rect(), (Rect{0, 0, 227, 40}));
  int32_t width = 0, height = 0;
  const std::vector<uint32_t> pixels = window->surfacePixels(width, height);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 100);
  // The bar is opaque in its middle; below the skin the surface is transparent.
  EXPECT_EQ(pixels[size_t(33 * width + 150)] >> 24, 0xFFu);
  EXPECT_EQ(pixels[size_t(80 * width + 150)], 0u);

  // Back through the window system: the same relayout, and the origin and width stay as given.
  window->setWindowRect({60, 70, 260, 136});
  ASSERT_TRUE(apptest::waitFor([&] { return window->currentWidth() == 200; }));
  EXPECT_EQ(snapshot().rightCap, before.rightCap);
}

TEST(MainWindow, HitTestingBySizerStripCornerAndOpaqueButtonPixels) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  ASSERT_TRUE(apptest::waitFor([&] { return window->windowRect().left != 0 || window->windowRect().top != 0; }));
  const platform::winsys::WinRect r = window->windowRect();
  EXPECT_TRUE(window->hitSizer(r.right - 1, r.top));        // right strip
  EXPECT_TRUE(window->hitSizer(r.right - 8, r.top + 30));
  EXPECT_FALSE(window->hitSizer(r.right - 9, r.top + 30));
  EXPECT_TRUE(window->hitSizer(r.right - 22, r.bottom - 1));  // bottom-right square
  EXPECT_FALSE(window->hitSizer(r.right - 23, r.bottom - 1));
  EXPECT_FALSE(window->hitSizer(r.right, r.top));

  // The identify button answers where its image is opaque, not in its transparent corner.
  const ImageView& identify = skinViews().identifyNormal;
  ASSERT_EQ(identify.pixelAt(0, 0) >> 24, 0u);
  EXPECT_FALSE(window->hitClient(r.left + 10, r.top + 21));
  EXPECT_TRUE(window->hitClient(r.left + 22, r.top + 33));
  // The hidden link button is not hit; the rest of the bar is caption.
  EXPECT_FALSE(window->hitClient(r.left + 182, r.top + 33));
  EXPECT_FALSE(window->hitClient(r.left + 100, r.top + 30));
  EXPECT_TRUE(window->hitCaption(r.left + 100, r.top + 30));
}

TEST(MainWindow, ContextMenuItemsAndTheCommandsTheyCarry) {
  REQUIRE_X11();
  apptest::app();
  platform::winsys::PopupMenu menu;
  IdentifierWindow::fillContextMenu(menu);
  std::vector<std::pair<std::string, bool>> items;
  for (QAction* action : menu.menu()->actions())
    items.emplace_back(action->text().toStdString(), action->isSeparator());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Visit Soniqa Website", false}, {"Settings...", false}, {"", true},
      {"Minimize", false},             {"Adjust Window", false}, {"Close", false}};
  EXPECT_EQ(items, expected);
}

TEST(MainWindow, PreferredSizeFollowsTheWidestTextAndZoomAppliesIt) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  // Short texts: the smallest width.
  EXPECT_EQ(window->preferredWidth(), 200);
  EXPECT_EQ(window->preferredHeight(), 66);
  float advance = 0;
  {
    RecursiveLockHolder ui(window->uiLockObjectForTests());
    window->statusLine(1)->setText("A rather long artist name that does not fit into the bar at all");
    advance = window->statusLine(1)->advanceWidth();
    window->computePreferredSize();
  }
  ASSERT_GT(advance, 200.0f);
  EXPECT_EQ(window->preferredWidth(), int32_t(advance + 74));
  EXPECT_TRUE(window->onCommand(commands::kZoom, 0));
  const int32_t expected = std::min(window->preferredWidth(), IdentifierWindow::kMaxWidth);
  EXPECT_TRUE(apptest::waitFor([&] { return window->currentWidth() == expected; }));
}

// "Adjust Window" chosen from the context menu (a right-click and the keys on the real menu) while a
// worker thread holds the UI lock to change a text and the preferred size, as the identify task does
// with an answer: the command waits for the lock and applies the size the worker set.
TEST(MainWindow, AdjustWindowFromTheMenuReadsThePreferredSizeUnderTheUiLock) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  ASSERT_TRUE(apptest::waitFor([&] { return window->nativeWindow()->isExposed(); }));
  ASSERT_EQ(window->preferredWidth(), 200);

  std::mutex mutex;
  std::condition_variable changed;
  bool grab = false, holding = false;
  int32_t expected = 0;
  std::thread worker([&] {
    {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return grab; })) return;
    }
    RecursiveLockHolder ui(window->uiLockObjectForTests());
    {
      std::lock_guard lock(mutex);
      holding = true;
    }
    changed.notify_all();
    // Long enough for the menu's command to arrive while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    window->statusLine(0)->setText("An answer somewhat wider");
    window->computePreferredSize();
    expected = window->preferredWidth();
  });
  // Once the menu is open: the worker takes the lock, then the user picks "Adjust Window".
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(apptest::waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
      if (action->text() == "Adjust Window") menu->setActiveAction(action);
    {
      std::unique_lock lock(mutex);
      grab = true;
      changed.notify_all();
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding; }));
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QTest::mouseClick(window->nativeWindow(), Qt::RightButton, Qt::KeyboardModifiers(), QPoint(100, 30));
  {
    std::lock_guard lock(mutex);
    grab = true;  // the menu never opened: the worker ends
  }
  changed.notify_all();
  worker.join();
  ASSERT_GT(expected, 200);
  ASSERT_LE(expected, IdentifierWindow::kMaxWidth);
  EXPECT_TRUE(apptest::waitFor([&] { return window->currentWidth() == expected; })) << window->currentWidth();
}

TEST(MainWindow, SilenceDrawsAFlatBandAndAToneStartsAtARisingZeroCrossing) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  RecursiveLockHolder ui(window->uiLockObjectForTests());
  const int32_t count = window->waveformSampleCount();
  ASSERT_EQ(count, 127 + 50);
  std::vector<float> samples(size_t(count), 0.0f);
  window->drawWaveform(samples);
  const Mask8& buffer = window->waveformBuffer();
  auto rowCoverage = [&](int32_t y) {
    int sum = 0;
    for (int32_t x = 10; x < 120; ++x) sum += buffer.view().maskAt(x, y);
    return sum;
  };
  // A band from y = 17.5 to 19.5: rows 17 and 19 about half covered (the rasteriser's sub-sample
  // grid decides the exact share), row 18 full, nothing elsewhere.
  EXPECT_EQ(rowCoverage(18), 110 * 255);
  EXPECT_NEAR(rowCoverage(17), 110 * 128, 110 * 24);
  EXPECT_NEAR(rowCoverage(19), 110 * 128, 110 * 24);
  EXPECT_EQ(rowCoverage(16), 0);
  EXPECT_EQ(rowCoverage(20), 0);

  // A square wave whose first rising edge is at sample 7: column 0 shows the high half.
  for (int32_t i = 0; i < count; ++i) samples[size_t(i)] = ((i + 13) / 20) % 2 == 0 ? -0.5f : 0.5f;
  ASSERT_LT(samples[6], 0.0f);
  ASSERT_GE(samples[7], 0.0f);
  window->drawWaveform(samples);
  // y = (1 - 0.5) * 18.5 = 9.25: the band covers row 9 at the first column.
  EXPECT_GT(buffer.view().maskAt(1, 9), 200);
  EXPECT_EQ(buffer.view().maskAt(1, 28), 0);
}

TEST(MainWindow, AnyWidthAnotherProgramSetsDrawsTheWaveformWithinItsSamples) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  for (int32_t width : {5, 23, 24, 50, 72, 73, 74, 75, 120, 400}) {
    SCOPED_TRACE(width);
    RecursiveLockHolder ui(window->uiLockObjectForTests());
    // Samples taken for the width as it was, then the window sized anew before they are drawn.
    std::vector<float> before(size_t(window->waveformSampleCount()), 0.25f);
    window->onSize(width, 66);
    window->drawWaveform(before);
    std::vector<float> samples(size_t(window->waveformSampleCount()), 0.25f);
    EXPECT_GE(samples.size(), size_t(window->waveformBuffer().rect().width() + IdentifierWindow::kWaveformLead));
    window->drawWaveform(samples);
  }
}

// Every width from 5 to 400 set from outside through the window system, as the player docks the window,
// while an identification runs: the progress dots change the first line all the time (a clock that
// barely waits) and the waveform task draws every 40 ms. Each width is laid out with the right side at
// the new edge; the sanitizers catch any drawing outside a buffer or a sample vector.
TEST(MainWindow, EveryWidthSetFromOutsideDuringAnIdentificationIsLaidOutAndDrawn) {
  REQUIRE_X11();
  REQUIRE_PULSEAUDIO();
  PrivateSettings settings;
  auto window = startedController();
  ASSERT_TRUE(window);
  class QuickClock : public TaskClock {
   public:
    void sleep(int, CancelToken&) override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
  } clock;
  window->setTaskClock(&clock);
  apptest::HeldHttpPeer web(apptest::HeldHttpPeer::okReply("127.0.0.1"));
  web.release();
  apptest::SilentUdpPeer server;  // the handshake waits for an answer that never comes
  IdentifySettings& s = window->identifySettings();
  s.web = WebHost{"127.0.0.1", web.port()};
  s.serverPort = server.port();
  s.limits.attempts = 1000;
  window->onCommand(commands::kFind, 0);
  ASSERT_TRUE(apptest::waitFor([&] { return window->statusText(0).starts_with("Contacting server"); }));

  const uint64_t id = window->x11WindowId();
  for (int32_t width = 5; width <= 400; ++width) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(platform::desktop::moveWindow(id, 50, 60, width, 66));
    ASSERT_TRUE(apptest::waitFor([&] { return window->currentWidth() == width; }));
    const uint64_t rounds = window->waveformRounds();
    ASSERT_TRUE(apptest::waitFor([&] { return window->waveformRounds() >= rounds + 1; }));
    RecursiveLockHolder ui(window->uiLockObjectForTests());
    EXPECT_EQ(window->rightCapLayer()->rect(), (Rect{width - 24, 0, width, 66}));
    EXPECT_EQ(window->windowButton(0)->layer().rect(), (Rect{width - 18, 8, width - 10, 16}));
    EXPECT_EQ(window->waveformBuffer().rect().width(), std::max(width - 73, 1));
  }
  EXPECT_TRUE(window->statusText(0).starts_with("Contacting server"));
  window->onCommand(commands::kStop, 0);
  window->setTaskClock(nullptr);
}

}  // namespace
}  // namespace soniqa
