/*
 * Builds file-system error values and pushes whole buffers out through a POSIX descriptor.
 */
#include "base/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tessera::base {

Error SystemError(std::string_view what, std::string_view path, int error_number) {
  return Error{std::string(what) + " " + std::string(path) + ": " + std::strerror(error_number)};
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Fail(std::strerror(errno));
    // After a short write the unsent tail stays in `bytes` and the loop resumes there.
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace tessera::base
