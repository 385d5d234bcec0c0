// The settings store and the identifier's typed helpers over it, in a private configuration folder.
#include "identifier/core/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "identifier/core/VersionInfo.h"
#include "platform/registry/Registry.h"

namespace {

using namespace soniqa;
namespace registry = platform::registry;

// Points XDG_CONFIG_HOME at a temporary folder for each test. GoogleTest builds a new fixture
// object per test, so no test sees values another one wrote. config_ is a member and therefore
// exists before SetUp and until after TearDown.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved_ = old ? old : "";
    // Kept apart from saved_, because an empty saved_ alone could mean either an unset or an empty
    // variable.
    hadOld_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", config_.str().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }

  // Turns the outcome of a settings call into a number that can be compared: 0 if the action
  // returns normally, otherwise the code carried by SettingsError. An exception of another type
  // passes through and fails the test.
  int errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const SettingsError& error) {
      return error.code();
    }
    return 0;
  }

  testenv::TempDir config_;
  const std::string key_ = "SOFTWARE\\Kafo Software\\Soniqa\\Settings";

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(SettingsTest, AMissingKeyOrValueIsNotFoundAndWritesCreateTheKey) {
  // Nothing has been written yet, so here the key itself is missing; a missing value in an
  // existing key is checked further down.
  EXPECT_EQ(errorOf([&] { readPoint(key_, kWindowOriginValue); }), registry::kNotFound);
  EXPECT_EQ(errorOf([&] { readDword(key_, kWindowWidthValue); }), registry::kNotFound);

  writePoint(key_, kWindowOriginValue, {-12, 300});
  writeDword(key_, kWindowWidthValue, 321);
  EXPECT_EQ(readPoint(key_, kWindowOriginValue), (Point{-12, 300}));
  EXPECT_EQ(readDword(key_, kWindowWidthValue), 321u);
  // The key exists by now and only this value is absent, yet the code is the same as for a missing
  // key.
  EXPECT_EQ(errorOf([&] { readText(key_, kInputDeviceValue); }), registry::kNotFound);
  EXPECT_TRUE(std::filesystem::exists(registry::keyFile(key_)));
  // rfind with start position 0 can match only at the beginning, so this tests that the key file's
  // path starts with the private folder.
  EXPECT_EQ(registry::keyFile(key_).rfind(config_.str(), 0), 0u);
}

TEST_F(SettingsTest, WrongTypesAndUnparsableOriginsAreMinusOne) {
  // The digits would parse as a number, but the stored type decides: readDword does not convert a
  // string.
  writeString(key_, kWindowWidthValue, "250");  // a string where a number belongs
  EXPECT_EQ(errorOf([&] { readDword(key_, kWindowWidthValue); }), -1);
  // The reverse case: an origin is stored as a string, so a number under its name is refused.
  writeDword(key_, kWindowOriginValue, 5);
  EXPECT_EQ(errorOf([&] { readPoint(key_, kWindowOriginValue); }), -1);

  struct OriginCase {
    const char* text;
    int code;
    Point point;
  };
  const OriginCase cases[] = {
      {"(40, 40)", 0, {40, 40}},
      {"(7,9)", 0, {7, 9}},           // the space in the format matches none as well
      {"(  -3,\t 12)", 0, {-3, 12}},
      {"7, 9)", -1, {}},              // no opening parenthesis
      {"(7)", -1, {}},
      {"", -1, {}},
  };
  // Each row overwrites the same value, so the cases need no cleaning up in between.
  for (const OriginCase& c : cases) {
    writeString(key_, kWindowOriginValue, c.text);
    Point read;
    const int code = errorOf([&] { read = readPoint(key_, kWindowOriginValue); });
    EXPECT_EQ(code, c.code) << c.text;
    // After a failure read still holds its initial value, so the point is compared only when the
    // call succeeded.
    if (c.code == 0) {
      EXPECT_EQ(read, c.point) << c.text;
    }
  }
}

TEST_F(SettingsTest, StringsKeepTheirBytesAndTooLongOnesDoNotFit) {
  // Spaces and the equals sign also separate the parts of a line in the key file, so they must
  // survive being written and read back, as must the percent sign and the two-byte character.
  const std::string device = "Monitor of Lirano-Null-Output \xC3\xA9 = 100%";
  writeString(key_, kInputDeviceValue, device);
  EXPECT_EQ(readText(key_, kInputDeviceValue), device);
  // A value stored with its terminating zero reads the same.
  registry::Key raw;
  ASSERT_EQ(registry::Key::create(key_, raw), 0);
  // The explicit length of 4 keeps the zero as part of the value; built from the literal alone,
  // the string would stop after "Mic".
  ASSERT_EQ(raw.set(kInputDeviceValue, registry::ValueType::String, std::string("Mic\0", 4)), 0);
  EXPECT_EQ(readText(key_, kInputDeviceValue), "Mic");

  // Longer than readText accepts: the call reports kMoreData instead of returning a shortened
  // name.
  writeString(key_, kInputDeviceValue, std::string(2000, 'x'));
  EXPECT_EQ(errorOf([&] { readText(key_, kInputDeviceValue); }), registry::kMoreData);
  // Exactly enough for three characters and the terminating zero, so this is the tightest fit that
  // must still succeed.
  char small[4];
  writeString(key_, kInputDeviceValue, "abc");
  readString(key_, kInputDeviceValue, small, sizeof small);
  EXPECT_STREQ(small, "abc");
}

TEST_F(SettingsTest, ADamagedKeyFileIsAnErrorNotACrash) {
  // A regular write first creates the key file and its folder, which the ofstream below could not
  // do for a missing folder.
  writeDword(key_, kWindowWidthValue, 1);
  // In turn: a number that is not one, a broken escape, a line without a type, and a value above
  // the 32-bit maximum of 4294967295. The first line names x, but reading w still gives kBadData
  // and not kNotFound, so one bad line spoils the whole key.
  for (const char* garbage : {"dword x=notanumber\n", "sz a%G=\n", "nonsense\n", "dword w=99999999999\n"}) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(registry::keyFile(key_), std::ios::binary | std::ios::trunc) << garbage;
    EXPECT_EQ(errorOf([&] { readDword(key_, "w"); }), registry::kBadData) << garbage;
  }
}

TEST_F(SettingsTest, KeyNamesNeverLeaveTheStore) {
  // The name mixes parent folders with a forward slash inside one part, both of which would have
  // meaning in a file path.
  const std::string file = registry::keyFile("SOFTWARE\\..\\..\\etc\\x/y\\Settings");
  EXPECT_EQ(file.rfind(registry::storeRoot() + "/", 0), 0u);
  EXPECT_EQ(file.find("/../"), std::string::npos);
  // Normalising resolves any remaining ".." parts, so a path that only looked as if it were below
  // the root would show here.
  EXPECT_EQ(std::filesystem::path(file).lexically_normal().string().rfind(registry::storeRoot(), 0), 0u);
}

TEST_F(SettingsTest, TheKeyComesFromTheProgramsVersionFieldsOrItsFileName) {
  // This test program carries the identifier's version section as well (linked from the same library).
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  VersionStrings version;
  ASSERT_TRUE(readVersionStrings(self, version));
  EXPECT_EQ(version.internalName, "Soniqa");
  EXPECT_EQ(version.fileDescription, "Soniqa 1.0.1b");
  // The company comes from the version fields just read, so the expectation holds whatever name is
  // built in.
  EXPECT_EQ(computeSettingsKey(self), "SOFTWARE\\" + version.companyName + "\\Soniqa\\Settings");

  // A path that names no program (as a cut-off path with spaces does) falls back to its file name.
  EXPECT_EQ(computeSettingsKey("/opt/My"), "SOFTWARE\\Unknown Company\\My\\Settings");
  // The backslash counts as a separator too, and the extension stays part of the name.
  EXPECT_EQ(computeSettingsKey("C:\\Apps\\Soniqa.exe"), "SOFTWARE\\Unknown Company\\Soniqa.exe\\Settings");
  EXPECT_EQ(computeSettingsKey("plain"), "SOFTWARE\\Unknown Company\\plain\\Settings");
  testenv::TempDir dir;
  const auto text = dir.write("notaprogram", "#!/bin/sh\n");
  EXPECT_EQ(computeSettingsKey(text.string()), "SOFTWARE\\Unknown Company\\notaprogram\\Settings");
  // Uncut, the key would have 25 + 600 + 9 = 634 characters; the result is limited to 255.
  EXPECT_EQ(computeSettingsKey("/x/" + std::string(600, 'n')).size(), 255u);
}

}  // namespace
