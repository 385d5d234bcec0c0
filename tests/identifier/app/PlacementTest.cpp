// The window placement Soniqa reads at start and saves at exit, with the fall-backs for values that
// are missing, of the wrong type or damaged.
#include <gtest/gtest.h>

#include <functional>

#include "AppTestSupport.h"
#include "identifier/core/Controller.h"
#include "identifier/core/Settings.h"

namespace soniqa {
namespace {

// Checks window placement by writing raw values into a private settings store, reading them back
// through readWindowPlacement and comparing origin and width. The table test runs each row's store
// function on a store of its own, so a row holds both the input and the expected result. The other
// two tests go through saveWindowPlacement, once with a working store and once with one that can't
// be created. Origin and width fall back separately, to (40, 40) and 200, so one bad value doesn't
// discard the other.
struct PlacementCase {
  const char* name;
  std::function<void(const std::string& key)> store;
  Point origin;
  int32_t width;
};

TEST(WindowPlacement, StoredValuesAndTheirFallBacks) {
  const PlacementCase cases[] = {
      {"nothing stored", [](const std::string&) {}, {40, 40}, 200},
      {"both stored",
       [](const std::string& key) {
         // A negative coordinate is valid and must come back unchanged, not be replaced by the
         // default.
         writeString(key, kWindowOriginValue, "(120, -30)");
         writeDword(key, kWindowWidthValue, 333);
       },
       {120, -30}, 333},
      {"origin without the space", [](const std::string& key) { writeString(key, kWindowOriginValue, "(7,9)"); },
       {7, 9}, 200},
      {"origin without the parenthesis",
       [](const std::string& key) { writeString(key, kWindowOriginValue, "7, 9"); }, {40, 40}, 200},
      {"origin with one number", [](const std::string& key) { writeString(key, kWindowOriginValue, "(7)"); },
       {40, 40}, 200},
      {"origin stored as a number", [](const std::string& key) { writeDword(key, kWindowOriginValue, 5); },
       {40, 40}, 200},
      {"width stored as text", [](const std::string& key) { writeString(key, kWindowWidthValue, "300"); },
       {40, 40}, 200},
      {"width below the minimum", [](const std::string& key) { writeDword(key, kWindowWidthValue, 0); },
       {40, 40}, 200},
      {"damaged huge width", [](const std::string& key) { writeDword(key, kWindowWidthValue, 0xFFFFFFF0u); },
       {40, 40}, 200},
      // The player docks the window at its own width: a stored width is used as stored, also outside
      // the 200..400 the user can drag.
      {"width past the user's maximum", [](const std::string& key) { writeDword(key, kWindowWidthValue, 520); },
       {40, 40}, 520},
      {"width below the user's minimum", [](const std::string& key) { writeDword(key, kWindowWidthValue, 150); },
       {40, 40}, 150},
      {"largest width a window can have",
       [](const std::string& key) { writeDword(key, kWindowWidthValue, 32767); }, {40, 40}, 32767},
      {"width past what a window can have",
       [](const std::string& key) { writeDword(key, kWindowWidthValue, 32768); }, {40, 40}, 200},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row: the third row stores only an origin and expects width 200, so the
    // 333 written by the second must not still be there.
    apptest::PrivateSettings settings;
    c.store(settings.key());
    const WindowPlacement placement = readWindowPlacement(settings.key());
    // EXPECT rather than ASSERT, so a wrong origin still lets the width and the remaining rows be
    // checked.
    EXPECT_EQ(placement.origin, c.origin);
    EXPECT_EQ(placement.width, c.width);
  }
}

TEST(WindowPlacement, SavedPlacementReadsBackAndCreatesTheKey) {
  apptest::PrivateSettings settings;
  ASSERT_TRUE(saveWindowPlacement(settings.key(), {{-5, 700}, 287}));
  char text[80];
  readString(settings.key(), kWindowOriginValue, text, sizeof text);
  // Pins the stored text itself, space included, because reading back also accepts "(7,9)" and
  // would not notice a changed format.
  EXPECT_STREQ(text, "(-5, 700)");
  // The width has to be stored as a number, since a width stored as text reads back as 200.
  EXPECT_EQ(readDword(settings.key(), kWindowWidthValue), 287u);
  const WindowPlacement back = readWindowPlacement(settings.key());
  EXPECT_EQ(back.origin, (Point{-5, 700}));
  EXPECT_EQ(back.width, 287);
}

TEST(WindowPlacement, AnUnwritableStoreIsReportedAndNothingThrows) {
  apptest::PrivateSettings settings;
  // The store's folder is a file: nothing can be created below it.
  settings.dir().write("kafo-registry", "not a folder");
  // The values differ from the defaults, so the reads below would show it if any part had been
  // stored.
  EXPECT_FALSE(saveWindowPlacement(settings.key(), {{1, 2}, 250}));
  const WindowPlacement placement = readWindowPlacement(settings.key());
  EXPECT_EQ(placement.origin, (Point{40, 40}));
  EXPECT_EQ(placement.width, 200);
}

}  // namespace
}  // namespace soniqa
