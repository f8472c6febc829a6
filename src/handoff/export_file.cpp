#include "handoff/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/file_io.h"
#include "compression/text.h"

namespace tessera::handoff {
namespace {

constexpr mode_t kNewFileMode = 0644;

}  // namespace

std::string HandoffText(std::string_view summary) {
  std::string text(compression::TrimSpace(summary));
  text += '\n';
  return text;
}

base::Status WriteWholeFile(const std::string& path, std::string_view text) {
  std::filesystem::path target(path);
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return std::unexpected(base::SystemError("cannot create a temporary file for", path, errno));
  struct stat existing {};
  mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                    ? existing.st_mode & 07777
                    : kNewFileMode;
  base::Status written = base::WriteAll(fd, text);
  if (written && ::fchmod(fd, mode) != 0) written = base::Fail(std::strerror(errno));
  if (::close(fd) != 0 && written) written = base::Fail(std::strerror(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = base::Fail(std::strerror(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return base::Fail("cannot write " + path + ": " + written.error().message);
  }
  return {};
}

}  // namespace tessera::handoff
