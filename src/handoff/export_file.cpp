#include "handoff/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace tessera {
namespace {

constexpr mode_t kNewFileMode = 0644;

// The code points with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the code point that starts at `pos`, and whether it is white
// space. Bytes that are not valid UTF-8 count as one non-space byte, so they
// are never trimmed away.
size_t CodePointAt(std::string_view text, size_t pos, bool& space) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  unsigned char lead = byte(pos);
  space = false;
  size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 4;
  if (extra == 4 || pos + extra >= text.size()) return 1;
  char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 1;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < kSmallest[extra]) return 1;  // an overlong form is not valid UTF-8
  space = IsUnicodeSpace(c);
  return extra + 1;
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    bool space = false;
    size_t length = CodePointAt(text, pos, space);
    if (!space) {
      begin = std::min(begin, pos);
      end = pos + length;
    }
    pos += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

Error FileError(std::string_view what, const std::string& path, int err) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(err)};
}

Status WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Fail(std::strerror(errno));
    text.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace

std::string HandoffText(std::string_view summary) {
  std::string text(TrimUnicodeSpace(summary));
  text += '\n';
  return text;
}

Status WriteWholeFile(const std::string& path, std::string_view text) {
  std::filesystem::path target(path);
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(FileError("cannot create a temporary file for", path, errno));
  struct stat existing {};
  mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                    ? existing.st_mode & 07777
                    : kNewFileMode;
  Status written = WriteAll(fd, text);
  if (written && ::fchmod(fd, mode) != 0) written = Fail(std::strerror(errno));
  if (::close(fd) != 0 && written) written = Fail(std::strerror(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = Fail(std::strerror(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return Fail("cannot write " + path + ": " + written.error().message);
  }
  return {};
}

}  // namespace tessera
