// Protection of small secrets for the current user: AES-256-GCM with a random key kept in a key file
// (mode 0600) under the user's config folder. A protected text is written as the tag "lirano-dp1:"
// followed by base64 of nonce, cipher text and authentication tag, so it can stand in a text file.
#pragma once

#include <optional>
#include <string>

namespace platform::crypto {

// The key file: $XDG_CONFIG_HOME/Lirano/user.key (or ~/.config/Lirano/user.key).
std::string defaultKeyFile();

// Protects `plain` with the key in `keyFile`, creating the key file when it does not exist yet.
// Empty when no key can be read or made (the caller then keeps nothing rather than the clear text).
std::string protectText(const std::string& plain, const std::string& keyFile = defaultKeyFile());

// True when `text` carries the tag of a protected text.
bool isProtected(const std::string& text);

// The clear text of a protected text; nullopt when the tag is missing, the key is missing or the text
// was altered or protected with another key.
std::optional<std::string> unprotectText(const std::string& text, const std::string& keyFile = defaultKeyFile());

}  // namespace platform::crypto
