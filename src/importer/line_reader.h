#pragma once
// Line-by-line reading of a session file. Lines end at a line feed and a
// carriage return just before it is dropped; a last line without a line feed
// is a line, the empty remainder after a final line feed is not. The buffer
// starts at 1 MiB and grows up to the reader's line limit. Not thread-safe;
// one reader per file read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessera::importer {

constexpr size_t kInitialLineBuffer = 1 << 20;

class LineReader {
 public:
  // Opens the file; fails with "open <path>: <reason>".
  static base::Result<LineReader> Open(const std::string& path, size_t max_line);

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  ~LineReader();

  // The next line (valid until the next call), or nothing at the end of the
  // file and when reading stopped on an error: a line longer than the limit,
  // or a read failure. StopReason() tells the two apart.
  std::optional<std::string_view> Next();
  const std::optional<base::Error>& StopReason() const { return error_; }

 private:
  LineReader(int fd, std::string path, size_t max_line);
  void Fill();
  std::optional<std::string_view> TakeLine(size_t stop, size_t next);
  std::optional<std::string_view> TooLong();

  int fd_;
  std::string path_;
  size_t max_line_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;  // start of the unread data
  size_t end_ = 0;    // end of the data in the buffer
  bool eof_ = false;
  std::optional<base::Error> error_;
};

// What a whole-file read gives besides the records: the number of lines read
// (blank and undecodable ones included) and the error that ended the reading.
struct LineCount {
  int64_t lines = 0;
  std::optional<base::Error> error;
  bool opened = false;  // false when the error is a failure to open the file
};

// Counts the lines of a file as a reader with this limit would, without
// decoding them.
LineCount CountLines(const std::string& path, size_t max_line);

}  // namespace tessera::importer
