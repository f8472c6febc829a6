/*
 * Encrypts short secrets under a key that lives in its own file and is made on first use.
 * SealSecret starts libsodium, has LoadOrCreateKey fill a self-wiping key buffer, then encrypts
 * and encodes the result as text. Loading tries ReadKey first, goes to CreateKey only when the
 * file does not exist, and then reads again, so what is on disk decides which key is used. No key
 * is cached in memory between calls.
 */
#include "db/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/file_io.h"
#include "base/home.h"

namespace tessera::db {
namespace {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;

using Key = std::array<unsigned char, kKeyBytes>;

// Wipes the key material when it goes out of scope, whatever the path out.
struct KeyGuard {
  Key key{};
  ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

// Recurses up to the nearest folder that exists, then creates the missing ones on the way back
// down. Only folders made here get mode 0700; existing ones keep theirs. An empty path, the parent
// of a bare file name, counts as done.
base::Status MakeFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return base::Fail("secret key folder " + folder.string() + " is not a folder");
  }
  if (auto made = MakeFolders(folder.parent_path()); !made) return made;
  // EEXIST means another caller made the folder after the stat above, which is as good as making
  // it here.
  if (::mkdir(folder.c_str(), kKeyFolderMode) != 0 && errno != EEXIST) {
    return std::unexpected(base::SystemError("cannot create folder", folder.string(), errno));
  }
  return {};
}

// Reads the key file. Ok(false) when it does not exist yet.
base::Result<bool> ReadKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(base::SystemError("cannot open secret key", path, errno));
  }
  // One byte more than a key, so that an overlong file is noticed: a 40-byte file stops the loop
  // with total at 33, which fails the length check.
  std::array<unsigned char, kKeyBytes + 1> buffer{};
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close() may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(base::SystemError("cannot read secret key", path, err));
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  ::close(fd);
  std::memcpy(key.data(), buffer.data(), kKeyBytes);
  // Wiped before the length check, so both outcomes leave no copy in this buffer.
  sodium_memzero(buffer.data(), buffer.size());
  if (total != kKeyBytes)
    return base::Fail("secret key " + path + " is not " + std::to_string(kKeyBytes) + " bytes long");
  return true;
}

// Writes a fresh key to a private temporary file and links it into place.
// link() never replaces an existing file, so when two callers race, the
// first key stays and the loser reads it afterwards.
base::Status CreateKey(const std::string& path) {
  std::filesystem::path target(path);
  if (auto made = MakeFolders(target.parent_path()); !made) return made;
  // The temporary file sits beside the target because a hard link cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // mkstemp creates the file with mode 0600
  if (fd < 0) return std::unexpected(base::SystemError("cannot create secret key", path, errno));
  KeyGuard fresh;
  randombytes_buf(fresh.key.data(), fresh.key.size());
  base::Status written = base::WriteAll(
      fd, std::string_view(reinterpret_cast<const char*>(fresh.key.data()), fresh.key.size()));
  if (written && ::fchmod(fd, kKeyFileMode) != 0) written = base::Fail(std::strerror(errno));
  // The content is complete and synced before the link gives it its final name, so a concurrent
  // reader finds either no file or all the key bytes.
  if (written && ::fsync(fd) != 0) written = base::Fail(std::strerror(errno));
  ::close(fd);
  if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    written = base::Fail(std::strerror(errno));
  }
  ::unlink(temp.c_str());
  if (!written) return base::Fail("cannot create secret key " + path + ": " + written.error().message);
  return {};
}

// Any read error other than a missing file returns before CreateKey runs. The second read is
// needed because CreateKey also succeeds when another caller's key won.
base::Status LoadOrCreateKey(const std::string& path, Key& key) {
  auto found = ReadKey(path, key);
  if (!found) return std::unexpected(found.error());
  if (*found) return {};
  if (auto created = CreateKey(path); !created) return created;
  found = ReadKey(path, key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return base::Fail("secret key " + path + " vanished after it was created");
  return {};
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length includes a terminating NUL, which the resize below drops: 40 bytes need 57
  // characters here and end as 56.
  std::string text(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

base::Result<std::string> DefaultSecretKeyPath() {
  std::string home = base::UserHomeFolder();
  if (home.empty()) return base::Fail("cannot find the home folder for the secret key");
  return (std::filesystem::path(home) / ".config" / "tessera" / "secret.key").string();
}

base::Result<std::string> SealSecret(std::string_view plain, const std::string& key_path) {
  // Returns 1 when already initialised, so repeated calls pass; only a negative result is a
  // failure.
  if (sodium_init() < 0) return base::Fail("cannot initialise libsodium");
  KeyGuard guard;
  if (auto loaded = LoadOrCreateKey(key_path, guard.key); !loaded) {
    return std::unexpected(loaded.error());
  }
  // Nonce, cipher text and tag share one buffer: a 10-byte secret takes 24 + 10 + 16 = 50 bytes.
  std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
  // A new nonce per call makes equal secrets seal to different texts, so sealed values cannot be
  // compared for equality.
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long cipher_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &cipher_size,
                                             reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), nullptr, 0, nullptr, sealed.data(),
                                             guard.key.data());
  sealed.resize(kNonceBytes + cipher_size);
  return Base64(sealed);
}

}  // namespace tessera::db
