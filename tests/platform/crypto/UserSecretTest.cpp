// Protection of secrets for the user: round trip, key file rights, tampering and foreign keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TempDir.h"
#include "platform/crypto/UserSecret.h"

namespace {

using namespace platform::crypto;

// Seals texts with protectText and opens them again with unprotectText, both working from a key
// file named by its path. An opened text comes back as an optional with no value on refusal, while
// a failed sealing gives an empty string. Each test keeps its key files in its own temporary
// folder.
TEST(UserSecret, ProtectsAndRestoresWithAPrivateKeyFile) {
  testenv::TempDir dir;
  const std::string key = dir.str() + "/config/Lirano/user.key";
  for (const std::string plain : {std::string("secret"), std::string(""), std::string("ü^ with caret"), std::string(500, 'x')}) {
    // The first pass finds neither the key file nor its folders, so sealing has to create them;
    // later passes use the same key.
    const std::string sealed = protectText(plain, key);
    ASSERT_TRUE(isProtected(sealed));
    // Searching for an empty string would match at position 0, so the empty text is checked with a
    // byte that sealed text must not contain.
    EXPECT_EQ(sealed.find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(unprotectText(sealed, key), plain);
  }
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(protectText("same", key), protectText("same", key)) << "every text gets its own nonce";
}

TEST(UserSecret, RefusesAlteredTextsForeignKeysAndPlainText) {
  testenv::TempDir dir;
  const std::string key = dir.str() + "/a.key";
  const std::string other = dir.str() + "/b.key";
  const std::string sealed = protectText("password", key);
  std::string altered = sealed;
  // Swapping between A and B guarantees a real change, and the third character from the end lies
  // before any base64 padding, which is at most two characters.
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotectText(altered, key).has_value());
  // This creates the second key file, so the next refusal comes from a wrong key and not from a
  // missing one.
  protectText("x", other);
  EXPECT_FALSE(unprotectText(sealed, other).has_value());
  EXPECT_FALSE(unprotectText("password", key).has_value());
  EXPECT_FALSE(unprotectText("lirano-dp1:not base64!", key).has_value());
  EXPECT_FALSE(unprotectText("lirano-dp1:", key).has_value());
  EXPECT_FALSE(unprotectText(sealed, dir.str() + "/missing.key").has_value());
}

TEST(UserSecret, AKeyFileOthersCanReadIsNotTrusted) {
  testenv::TempDir dir;
  const std::string key = dir.str() + "/k.key";
  const std::string sealed = protectText("password", key);
  // The key itself is unchanged, so only the wider rights can cause the refusals below.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  EXPECT_FALSE(unprotectText(sealed, key).has_value());
  EXPECT_TRUE(protectText("again", key).empty()) << "nor is it replaced behind the user's back";
}

}  // namespace
