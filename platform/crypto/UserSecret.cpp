/*
 * Turns short texts into tagged base64 and back with AES-256-GCM from OpenSSL. protectText reads
 * the key file, or creates it if that fails, then seals the text under a fresh nonce.
 * unprotectText checks the tag and the length, reads the key and returns the text only once GCM
 * has accepted the authentication tag. Both rely on one byte layout: nonce, then cipher text, then
 * authentication tag. No key stays in memory between calls, since each call reads the file again.
 */
#include "platform/crypto/UserSecret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::crypto {

namespace {

constexpr char kTag[] = "lirano-dp1:";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kAuthTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key bytes count only when this returns true; after a failed read the array may be partly filled.
// The checks use fstat on the open descriptor, so they concern the very file that is then read,
// even if the path is changed meanwhile.
bool readKey(const std::string& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  // A key file others can read protects nothing: refuse it rather than trust it.
  const bool private_ = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 &&
                        info.st_uid == ::geteuid() && info.st_size == static_cast<off_t>(kKeySize);
  const bool ok = private_ && ::read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  return ok;
}

// Never overwrites an existing file: one that readKey refused, for its mode or size say, makes the
// open fail with EEXIST, readKey refuses it again and the result is false. An error while making
// the folders is not reported by itself; the open then fails.
bool createKey(const std::string& path, Key& key) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (RAND_bytes(key.data(), kKeySize) != 1) return false;
  // O_EXCL: when two processes race, the loser reads the winner's key instead.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EEXIST && readKey(path, key);
  const bool ok = ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
  ::close(fd);
  // A short file left behind would block every later call, as readKey refuses its size and O_EXCL
  // refuses to replace it.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

std::string toBase64(const std::vector<unsigned char>& bytes) {
  // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
  // terminating null, hence the extra byte. For 28 bytes: 4 * (30 / 3) + 1 = 41, of which the
  // returned 40 are kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> fromBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(3 * text.size() / 4);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so these must be cut off. 40 characters ending
  // in two equals signs decode to 30 bytes, of which 28 are real; without the cut the
  // authentication tag would be taken from the wrong place.
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace

std::string defaultKeyFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the folder under HOME is used
  // instead.
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/Lirano/user.key";
}

// Looks at the prefix only; a text that passes can still fail in unprotectText.
bool isProtected(const std::string& text) { return text.rfind(kTag, 0) == 0; }

std::string protectText(const std::string& plain, const std::string& keyFile) {
  Key key{};
  if (!readKey(keyFile, key) && !createKey(keyFile, key)) return {};
  std::vector<unsigned char> sealed(kNonceSize + plain.size() + kAuthTagSize);
  // A new nonce for each call, since GCM must never use one twice with the same key. The same
  // plain text therefore gives a different result each time.
  if (RAND_bytes(sealed.data(), kNonceSize) != 1) return {};
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  unsigned char* cipher = sealed.data() + kNonceSize;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAuthTagSize, cipher + plain.size()) != 1)
    return {};
  // An empty plain text still gives a result: 12 + 0 + 16 = 28 bytes, 40 base64 characters after
  // the 11 of the tag. An empty return thus always means failure.
  return kTag + toBase64(sealed);
}

std::optional<std::string> unprotectText(const std::string& text, const std::string& keyFile) {
  if (!isProtected(text)) return std::nullopt;
  const auto sealed = fromBase64(text.substr(sizeof(kTag) - 1));
  // Keeps the subtraction for cipherSize below from wrapping around.
  if (!sealed || sealed->size() < kNonceSize + kAuthTagSize) return std::nullopt;
  Key key{};
  // No key is created here: a new one could not open a text sealed with another.
  if (!readKey(keyFile, key)) return std::nullopt;
  const size_t cipherSize = sealed->size() - kNonceSize - kAuthTagSize;
  const unsigned char* cipher = sealed->data() + kNonceSize;
  std::vector<unsigned char> tag(cipher + cipherSize, cipher + cipherSize + kAuthTagSize);
  std::string plain(cipherSize, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The expected tag has to be set before the final step, which does the comparison. Until then
  // plain holds unverified bytes, so a failure returns nullopt and drops them.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAuthTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1)
    return std::nullopt;
  return plain;
}

}  // namespace platform::crypto
