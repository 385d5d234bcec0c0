/*
 * Builds the web addresses for a result and for the home page, and opens them in the desktop's
 * browser. Title and artist are percent-encoded when the result link is made; the country and
 * language from the environment's locale are appended separately by resultLinkWithLocale. A code
 * that cannot be determined is left out of the address.
 */
#include "identifier/core/ResultLinks.h"

#include <cstdlib>
#include <string_view>

#include "identifier/skin/Utf8Text.h"
#include "platform/process/Processes.h"

namespace soniqa {

namespace {

// The languages the result page knows, by their ISO 639-1 codes.
constexpr std::string_view kKnownLanguages[] = {
    "af", "sq", "ar", "hy", "as", "az", "eu", "be", "bn", "bg", "ca", "zh", "hr", "cs", "da", "dv", "nl", "en",
    "et", "fo", "fi", "fr", "gl", "ka", "de", "el", "gu", "he", "hi", "hu", "is", "id", "it", "ja", "kn", "ks",
    "kk", "ko", "ky", "lv", "lt", "mk", "ms", "ml", "mr", "mn", "ne", "no", "or", "pl", "pt", "pa", "ro", "ru",
    "sa", "sr", "sd", "sk", "sl", "es", "sw", "sv", "ta", "tt", "te", "th", "tr", "uk", "ur", "uz", "vi",
};

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The locale name that decides messages: LC_ALL, then LC_MESSAGES, then LANG.
std::string localeName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable that is not empty decides alone: with LC_ALL=C and LANG=de_DE the name is
    // "C", which yields neither a country nor a language.
    if (value && *value) return value;
  }
  return {};
}

bool isLetters(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return !text.empty();
}

}  // namespace

std::string percentEncode(const std::string& text) {
  std::string utf8;
  // Encoding works on UTF-8 bytes, so one character can give several escapes: U+00E9 is C3 A9 and
  // comes out as %C3%A9. A space becomes %20 and an ampersand %26, which keeps a title from
  // splitting the query.
  for (uint32_t c : composedCharacters(text)) appendUtf8(utf8, c);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char byte : utf8) {
    if (unreserved(byte)) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

std::string buildResultLink(const std::string& webHost, const std::string& title, const std::string& artist) {
  return "http://" + webHost + "/soniqa/links.pl?title=" + percentEncode(title) + "&artist=" + percentEncode(artist);
}

std::string resultLinkWithLocale(const std::string& resultLink) {
  std::string url = resultLink;
  std::string code;
  // For de_AT.UTF-8 this adds &loc=AT and then &lang=de. Both calls clear code first, so the
  // country cannot leak into the language.
  if (countryCode(code) == 0) url += "&loc=" + code;
  if (languageCode(code) == 0) url += "&lang=" + code;
  return url;
}

std::string homePageLink(const std::string& webHost) { return "http://" + webHost + "/soniqa/"; }

int countryCode(std::string& out) {
  out.clear();
  const std::string locale = localeName();
  const size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return -1;
  // In "de_AT.UTF-8" the underscore is at 2 and the dot at 5, so 5 - 2 - 1 = 2 letters are taken.
  // With no dot or @ the length comes out huge and substr stops at the end of the string.
  std::string country = locale.substr(underscore + 1, locale.find_first_of(".@", underscore) - underscore - 1);
  if (country.size() != 2 || !isLetters(country)) return -1;
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The one code that is sent differently from how the locale spells it.
  out = country == "GB" ? "UK" : country;
  return 0;
}

int languageCode(std::string& out) {
  out.clear();
  const std::string locale = localeName();
  // With no separator the whole name is taken, so "C" becomes "c", matches no known language and
  // gives -1.
  std::string language = locale.substr(0, locale.find_first_of("_.@"));
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (language == "nb" || language == "nn") language = "no";  // Norwegian's written forms share one code
  for (std::string_view known : kKnownLanguages) {
    if (known == language) {
      out = language;
      return 0;
    }
  }
  return -1;
}

bool openInBrowser(const std::string& url) { return platform::process::spawnProgram({"xdg-open", url}) != 0; }

}  // namespace soniqa
