#pragma once
// Small POSIX file helpers shared by the modules that write files themselves.

#include <string_view>

#include "base/result.h"

namespace tessera::base {

// "<what> <path>: <the system's text for error_number>", the form of every
// file-system failure the service reports.
[[nodiscard]] Error SystemError(std::string_view what, std::string_view path, int error_number);

// Writes every byte of `bytes` to `fd`, retrying short writes and EINTR.
// Fails with the system's text for the error (strerror).
[[nodiscard]] Status WriteAll(int fd, std::string_view bytes);

}  // namespace tessera::base
