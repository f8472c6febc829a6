#pragma once
// Small POSIX file helpers shared by the modules that write files themselves.

#include <string_view>

#include "common/result.h"

namespace tessera {

// Writes every byte of `bytes` to `fd`, retrying short writes and EINTR.
// Fails with the system's text for the error (strerror).
Status WriteAll(int fd, std::string_view bytes);

}  // namespace tessera
