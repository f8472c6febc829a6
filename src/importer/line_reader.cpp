#include "importer/line_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file_io.h"

namespace tessera::importer {

namespace {

class FileBytes final : public ByteSource {
 public:
  FileBytes(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() override { ::close(fd_); }

  base::Result<size_t> Read(char* into, size_t capacity) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, capacity);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::unexpected(base::SystemError("read", path_, errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

base::Result<std::unique_ptr<ByteSource>> OpenFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SystemError("open", path, errno));
  return std::make_unique<FileBytes>(fd, path);
}

base::Result<std::unique_ptr<ByteSource>> OpenSessionBytes(const std::string& path) {
  constexpr std::string_view kZstdSuffix = ".zst";
  const bool compressed =
      path.size() >= kZstdSuffix.size() &&
      std::equal(kZstdSuffix.begin(), kZstdSuffix.end(), path.end() - kZstdSuffix.size(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  return compressed ? OpenZstdBytes(path) : OpenFileBytes(path);
}

base::Result<LineReader> LineReader::Open(const std::string& path, size_t max_line) {
  auto source = OpenSessionBytes(path);
  if (!source) return std::unexpected(source.error());
  return LineReader(std::move(*source), max_line);
}

LineReader::LineReader(std::unique_ptr<ByteSource> source, size_t max_line)
    : source_(std::move(source)),
      max_line_(max_line),
      buffer_(new char[kInitialLineBuffer]),
      capacity_(kInitialLineBuffer) {}

// Makes room behind the unread data and reads more; sets eof_ or error_ when
// nothing more comes.
void LineReader::Fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // A line may hold max_line bytes, a carriage return and the line feed.
    const size_t grown = std::max(capacity_, std::min(capacity_ * 2, max_line_ + 2));
    auto bigger = std::make_unique<char[]>(grown);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  const base::Result<size_t> got = source_->Read(buffer_.get() + end_, capacity_ - end_);
  if (!got) {
    error_ = got.error();
  } else if (*got == 0) {
    eof_ = true;
    cut_short_ = source_->CutShort();
  } else {
    end_ += *got;
  }
}

std::optional<std::string_view> LineReader::Next() {
  if (error_) return std::nullopt;
  size_t scanned = 0;  // bytes behind begin_ known to hold no line feed
  for (;;) {
    const char* data = buffer_.get();
    const size_t pending = end_ - begin_;
    if (const void* feed = std::memchr(data + begin_ + scanned, '\n', pending - scanned)) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(feed) - data);
      return TakeLine(at, at + 1);
    }
    scanned = pending;
    if (pending > max_line_ + 1) return TooLong();
    if (eof_) {
      // Bytes after the last line feed of a stream cut short are part of a
      // line its writer has not finished: they wait for the next reading.
      if (pending == 0 || cut_short_) return std::nullopt;
      return TakeLine(end_, end_);
    }
    Fill();
    if (error_) return std::nullopt;
  }
}

// The line from begin_ to stop, reading to go on at next.
std::optional<std::string_view> LineReader::TakeLine(size_t stop, size_t next) {
  std::string_view line(buffer_.get() + begin_, stop - begin_);
  line_ended_ = next > stop;
  begin_ = next;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > max_line_) return TooLong();
  return line;
}

std::optional<std::string_view> LineReader::TooLong() {
  error_ = base::Error{fmt::format("line too long (limit {} bytes)", max_line_)};
  return std::nullopt;
}

}  // namespace tessera::importer
