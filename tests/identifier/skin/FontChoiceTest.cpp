// Which file a family name brings when fontconfig chooses: the best match our TrueType reader can read,
// past an OpenType font with CFF outlines and a collection that fontconfig ranks higher.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include "FontFolder.h"
#include "TempDir.h"
#include "identifier/skin/Font.h"
#include "identifier/skin/FontChoice.h"

namespace soniqa {
namespace {

// A configuration read from the folder's own file, apart from the process's.
class OwnConfig {
 public:
  explicit OwnConfig(const std::string& file) : config_(FcConfigCreate()) {
    loaded_ = FcConfigParseAndLoad(config_, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue) &&
              FcConfigBuildFonts(config_);
  }
  ~OwnConfig() { FcConfigDestroy(config_); }
  bool loaded() const { return loaded_; }
  FcConfig* get() const { return config_; }
  // fontconfig's single best match for the family.
  std::string bestMatch(const char* family) const {
    std::string file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(config_, pattern, &result)) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<const char*>(path);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
  }

 private:
  FcConfig* config_;
  bool loaded_ = false;
};

TEST(FontChoice, ACffOrCollectionBestMatchGivesWayToTheNextTrueTypeFont) {
  if (!fontfolder::available()) GTEST_SKIP() << "the packaged fonts of scripts/deps.sh are missing";
  testenv::TempDir dir;
  OwnConfig config(fontfolder::make(dir, {}));
  ASSERT_TRUE(config.loaded());
  const std::string cff = (dir / "fonts/NimbusSans-Regular.otf").string();
  const std::string collection = (dir / "fonts/LiberationSans.ttc").string();
  const std::string trueType = (dir / "fonts/DejaVuSans.ttf").string();
  // The fixture is what it claims: the best match is the CFF font, and neither it nor the collection loads.
  ASSERT_EQ(config.bestMatch("Arial"), cff);
  EXPECT_FALSE(loadFontFile(cff));
  EXPECT_FALSE(loadFontFile(collection));
  EXPECT_FALSE(isTrueTypeWithGlyf(cff));
  EXPECT_FALSE(isTrueTypeWithGlyf(collection));
  EXPECT_TRUE(isTrueTypeWithGlyf(trueType));

  const std::string chosen = fontconfigChoice("Arial", config.get());
  EXPECT_EQ(chosen, trueType);
  EXPECT_TRUE(loadFontFile(chosen));

  // Without the CFF font the collection is the best match, and gives way the same.
  testenv::TempDir second;
  OwnConfig noCff(fontfolder::make(second, {.cff = false, .collection = true, .trueType = true}));
  ASSERT_TRUE(noCff.loaded());
  ASSERT_EQ(noCff.bestMatch("Arial"), (second / "fonts/LiberationSans.ttc").string());
  EXPECT_EQ(fontconfigChoice("Arial", noCff.get()), (second / "fonts/DejaVuSans.ttf").string());
}

TEST(FontChoice, NoTrueTypeFontAtAllIsNoChoice) {
  if (!fontfolder::available()) GTEST_SKIP() << "the packaged fonts of scripts/deps.sh are missing";
  testenv::TempDir dir;
  OwnConfig config(fontfolder::make(dir, {.cff = true, .collection = true, .trueType = false}));
  ASSERT_TRUE(config.loaded());
  EXPECT_EQ(fontconfigChoice("Arial", config.get()), "");
  EXPECT_EQ(fontconfigChoice("LastResort", config.get()), "");
  EXPECT_FALSE(isTrueTypeWithGlyf((dir / "missing.ttf").string()));
  // A file too short for its table directory.
  EXPECT_FALSE(isTrueTypeWithGlyf(dir.write("short.ttf", std::string("\0\1\0\0\0\7", 6)).string()));
}

}  // namespace
}  // namespace soniqa
