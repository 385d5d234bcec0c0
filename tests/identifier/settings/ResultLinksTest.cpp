// Result and home page addresses, their encoding, the locale's country and language, and the browser.
#include "identifier/core/ResultLinks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempDir.h"

namespace {

using namespace soniqa;

// Sets locale variables for one test and puts the old ones back.
class LocaleGuard {
 public:
  // Each old value is copied into a string before set() runs for the first time, because a later
  // setenv or unsetenv may invalidate the pointer getenv returned. A nullptr argument removes that
  // variable instead of leaving the machine's own value in place.
  LocaleGuard(const char* all, const char* messages, const char* lang) {
    for (const char* name : names_) {
      const char* value = std::getenv(name);
      // nullopt records "was not set", which differs from "set to an empty string"; the destructor
      // restores each case as it was.
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    set("LC_ALL", all);
    set("LC_MESSAGES", messages);
    set("LANG", lang);
  }
  ~LocaleGuard() {
    // saved_ was filled in the order of names_, so the same index pairs a variable with its old
    // value.
    for (size_t i = 0; i < 3; ++i) set(names_[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  const char* names_[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(PercentEncode, EncodesTheComposedUtf8Form) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"Caf\xC3\xA9", "Caf%C3%A9"},
      {"Cafe\xCC\x81", "Caf%C3%A9"},  // e + combining acute composes first
      {"Rock & Roll", "Rock%20%26%20Roll"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"100%/?=+", "100%25%2F%3F%3D%2B"},
      {"\xE2\x82\xAC", "%E2%82%AC"},                 // three bytes
      {"\xF0\x9F\x8E\xB5", "%F0%9F%8E%B5"},          // above U+FFFF: four bytes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.text), c.encoded) << c.text;
}

TEST(ResultLinks, AddressesAndTheLocaleParametersInOrder) {
  // Both variables that take precedence over LANG are removed, so the result does not depend on
  // the locale of the machine running the test.
  LocaleGuard locale(nullptr, nullptr, "en_GB.UTF-8");
  const std::string link = buildResultLink("localhost:8747", "Caf\xC3\xA9", "A & B");
  // The ampersand inside the artist must become %26, or it would end the parameter and start a new
  // one.
  EXPECT_EQ(link, "http://localhost:8747/soniqa/links.pl?title=Caf%C3%A9&artist=A%20%26%20B");
  // The territory GB is written as UK in the address, while the language is taken over unchanged.
  EXPECT_EQ(resultLinkWithLocale(link), link + "&loc=UK&lang=en");
  EXPECT_EQ(homePageLink("example.org"), "http://example.org/soniqa/");
}

TEST(ResultLinks, CountryAndLanguageFromTheLocale) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* country;  // nullptr: none
    const char* language;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_GB.UTF-8", "UK", "en"},
      {nullptr, nullptr, "de_AT.UTF-8@euro", "AT", "de"},
      {"fr_CA.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "CA", "fr"},  // LC_ALL first
      {nullptr, "pt_BR.UTF-8", "en_US.UTF-8", "BR", "pt"},        // then LC_MESSAGES
      {nullptr, nullptr, "sr_RS", "RS", "sr"},                     // Serbian is Serbian, not Croatian
      {nullptr, nullptr, "nb_NO.UTF-8", "NO", "no"},
      {nullptr, nullptr, "C.UTF-8", nullptr, nullptr},
      {nullptr, nullptr, "POSIX", nullptr, nullptr},
      {nullptr, nullptr, "eo.UTF-8", nullptr, nullptr},            // a language the page does not know
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Constructed anew in each round, so one row's variables are gone before the next row sets its
    // own.
    LocaleGuard locale(c.all, c.messages, c.lang);
    std::string country, language;
    // A locale without a usable country gives -1 and leaves the string empty; the language below
    // behaves the same way.
    EXPECT_EQ(countryCode(country), c.country ? 0 : -1) << (c.lang ? c.lang : "(none)");
    EXPECT_EQ(country, c.country ? c.country : "");
    EXPECT_EQ(languageCode(language), c.language ? 0 : -1) << (c.lang ? c.lang : "(none)");
    EXPECT_EQ(language, c.language ? c.language : "");
  }
  // The C locale names neither country nor language, so the link comes back unchanged rather than
  // with empty parameters.
  LocaleGuard none(nullptr, nullptr, "C");
  const std::string link = buildResultLink("h", "t", "a");
  EXPECT_EQ(resultLinkWithLocale(link), link);
}

TEST(ResultLinks, TheBrowserGetsTheAddressAsOneArgumentWithoutAShell) {
  testenv::TempDir dir;
  // A stand-in URL opener first in PATH that writes down its arguments.
  const auto opener = dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
  // The opener is started as a program, so the written script needs its execute permission.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // Copied into a string because the next setenv replaces the value getenv points to.
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (dir.str() + "/bin:" + oldPath).c_str(), 1);

  // A shell would end the command at the semicolon, run the touch in $(...) and drop the quotes.
  // If that happened, the file "pwned" would appear or the recorded argument would differ from
  // url.
  const std::string url = "http://h/soniqa/links.pl?title=a;$(touch " + dir.str() + "/pwned)&artist=\"x\"";
  EXPECT_TRUE(openInBrowser(url));
  // The script appends ".args" to its own path ($0), so the record lies next to it in bin.
  const std::string argsFile = opener.string() + ".args";
  // The opener is a process of its own, so its record may appear after openInBrowser has returned.
  // The wait ends as soon as the file exists, or after 300 rounds of 10 ms, about 3 seconds.
  for (int i = 0; i < 300 && !std::filesystem::exists(argsFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The redirection creates the file before the loop in the script has written to it, so existence
  // alone does not mean the content is complete.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(argsFile);
  std::stringstream args;
  args << in.rdbuf();
  // The script prints one line per argument; an address split into several arguments would add
  // line breaks here.
  EXPECT_EQ(args.str(), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/pwned"));

  // PATH now names the folder above bin, so neither the script nor a system opener can be found.
  setenv("PATH", dir.str().c_str(), 1);  // no opener anywhere
  std::filesystem::remove(opener);
  EXPECT_FALSE(openInBrowser(url));
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
