#pragma once
// The cipher for API keys that providers are stored with. A key is sealed
// with XChaCha20-Poly1305 under a random 256-bit key kept in a file outside
// the database, so the database file alone never reveals an API key. Nothing
// in the system opens a sealed key again.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tessera::db {

// "<home>/.config/tessera/secret.key". Fails when no home folder is known.
[[nodiscard]] base::Result<std::string> DefaultSecretKeyPath();

// Seals `plain` under the key in the file at `key_path` and returns base64
// text of the fresh 24-byte nonce followed by the cipher text with its tag.
// The key file is created on first need (mode 0600, its folder 0700); a key
// file that exists but is not exactly 32 bytes is an error and is left alone,
// since replacing it would orphan every key sealed before. Safe to call from
// several threads and processes at once: they all end up with the same key.
// Fails when the key file cannot be read or created.
[[nodiscard]] base::Result<std::string> SealSecret(std::string_view plain,
                                                   const std::string& key_path);

}  // namespace tessera::db
