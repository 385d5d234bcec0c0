// The result page and home page addresses, the user's country and language, and the browser start.
#pragma once

#include <string>

namespace soniqa {

// "http://" + web host + "/soniqa/links.pl?title=" + encoded title + "&artist=" + encoded artist.
std::string buildResultLink(const std::string& webHost, const std::string& title, const std::string& artist);

// The result link with "&loc=" + country and then "&lang=" + language, each only when known.
std::string resultLinkWithLocale(const std::string& resultLink);

// "http://" + web host + "/soniqa/".
std::string homePageLink(const std::string& webHost);

// Percent-encoding of the composed UTF-8 form: ASCII letters, digits and "-._~" stay, every other
// byte becomes "%XX" (uppercase hex). Characters above U+FFFF are written as their four UTF-8 bytes.
std::string percentEncode(const std::string& text);

// The user's two-letter country from the locale (LC_ALL, LC_MESSAGES, LANG, the first one set);
// "GB" is given as "UK". 0, or -1 with `out` empty when the locale names no country.
int countryCode(std::string& out);

// The user's language from the locale as one of the identifier's known ISO 639-1 codes.
// 0, or -1 with `out` empty when the language is not one of them.
int languageCode(std::string& out);

// Opens the address with the desktop's URL opener (xdg-open), detached and without a shell.
// Failure is silent; false only tells a caller that no opener could be started.
bool openInBrowser(const std::string& url);

}  // namespace soniqa
