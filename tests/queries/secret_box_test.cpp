/*
 * Checks how secrets are sealed with a key kept in a file, and how the home folder is found. The
 * tests seal through SealSecret but open the result with libsodium directly, which pins down the
 * stored format independently of the code that writes it. The key file does not exist at first, so
 * the first seal in a test has to create it.
 */
#include "db/secret_box.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "base/home.h"
#include "scratch.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

class SecretBoxTest : public ::testing::Test {
 protected:
  // A missing file reads as an empty string; Open notices that through its check of the key size.
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Opens a sealed value with the key file, as a future reader would.
  std::string Open(const std::string& sealed) {
    // Base64 text is longer than the bytes it encodes, so a buffer of the text's length is large
    // enough.
    std::vector<unsigned char> bytes(sealed.size());
    size_t size = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), sealed.data(), sealed.size(), nullptr,
                                &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string key = ReadFile(key_path_);
    EXPECT_EQ(key.size(), crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    // The sealed bytes are the nonce followed by the ciphertext with its tag. No additional data
    // is bound in, hence the null pointer and zero length below.
    const size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::string plain(size, '\0');
    unsigned long long plain_size = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, bytes.data() + nonce,
        size - nonce, nullptr, 0, bytes.data(), reinterpret_cast<const unsigned char*>(key.data()));
    // Decryption fails if the key, nonce or ciphertext does not match. The marker text then shows
    // up in the caller's comparison.
    if (rc != 0) return "<does not open>";
    plain.resize(plain_size);
    return plain;
  }

  // The order matters: members are initialized from top to bottom, and each of these paths is
  // built from the one before.
  testing::ScratchFolder scratch_{"secret"};
  fs::path root_ = scratch_.Path();
  std::string key_path_ = (root_ / ".config" / "tessera" / "secret.key").string();
};

TEST_F(SecretBoxTest, SealsWithFreshNonceUnderPrivateKeyFile) {
  auto first = db::SealSecret("sk-live-123", key_path_);
  auto second = db::SealSecret("sk-live-123", key_path_);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  // The same text under the same key gives different results because each seal draws its own
  // nonce.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find("sk-live"), std::string::npos);
  EXPECT_EQ(Open(*first), "sk-live-123");
  EXPECT_EQ(Open(*second), "sk-live-123");

  struct stat info {};
  ASSERT_EQ(::stat(key_path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(key_path_).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(key_path_).parent_path()),
                          fs::directory_iterator()),
            1);
}

// A damaged key file must not be replaced, since values sealed under the old key could then no
// longer be opened. The error names the file but does not repeat its content.
TEST_F(SecretBoxTest, KeyFileOfWrongSizeIsAnErrorAndKeptAsItIs) {
  fs::create_directories(fs::path(key_path_).parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // SealSecret reads it.
  std::ofstream(key_path_) << "short";
  auto sealed = db::SealSecret("sk", key_path_);
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().message.find("secret.key"), std::string::npos);
  EXPECT_EQ(sealed.error().message.find("short"), std::string::npos);
  EXPECT_EQ(ReadFile(key_path_), "short");
}

TEST_F(SecretBoxTest, ConcurrentFirstUseSettlesOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot, so no lock is needed.
    threads.emplace_back([&, i] {
      auto result = db::SealSecret("key-" + std::to_string(i), key_path_);
      sealed[i] = result ? *result : "";
    });
  }
  for (auto& thread : threads) thread.join();
  // Everything is opened with the one key left on disk, so a thread that sealed with a key of its
  // own that lost the race would be caught here.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Open(sealed[i]), "key-" + std::to_string(i));
}

// An empty HOME is treated like a missing one: the folder then comes from the user's entry in the
// password database.
TEST(UserHomeFolderTest, PrefersHomeVariableAndFallsBackWhenEmpty) {
  {
    testing::ScopedEnv home("HOME", "/tmp/somewhere");
    EXPECT_EQ(base::UserHomeFolder(), "/tmp/somewhere");
  }
  testing::ScopedEnv home("HOME", "");
  EXPECT_EQ(base::UserHomeFolder(), std::string(::getpwuid(::getuid())->pw_dir));
}

}  // namespace
}  // namespace tessera
