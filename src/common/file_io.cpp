/*
 * Pushes a whole buffer to a descriptor, dropping what each write took: after 4 of 10 bytes, the
 * next starts at the fifth.
 */
#include "common/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessera {

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Fail(std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace tessera
