#pragma once
// Line-by-line reading of a session file. Lines end at a line feed and a
// carriage return just before it is dropped; a last line without a line feed
// is a line, the empty remainder after a final line feed is not. The buffer
// starts at 1 MiB and grows up to the reader's line limit. The bytes come from
// a ByteSource, so a decompressing source reads like a plain file: a file
// whose name ends in ".zst" is read through zstd's streaming decoder. Not
// thread-safe; one reader per file read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessera::importer {

constexpr size_t kInitialLineBuffer = 1 << 20;

// The bytes of one file, read front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `into`: how many were read, 0 at the
  // end, or the error that ended the reading.
  virtual base::Result<size_t> Read(char* into, size_t capacity) = 0;
  // Asked once Read gave 0: why the bytes ended before they were whole (a
  // compressed stream whose last frame is unfinished, as while its writer is
  // still at it), nothing when they ended where they should.
  virtual std::optional<base::Error> CutShort() const { return std::nullopt; }
};

// A plain file's bytes; fails with "open <path>: <reason>".
[[nodiscard]] base::Result<std::unique_ptr<ByteSource>> OpenFileBytes(const std::string& path);

// The decompressed bytes of a file of zstd frames, streamed (the file is never
// held whole); fails with "open <path>: <reason>". Corrupt data is a read
// error "zstd: <reason>"; a file ending inside a frame is cut short.
[[nodiscard]] base::Result<std::unique_ptr<ByteSource>> OpenZstdBytes(const std::string& path);

// A file's bytes as a session reader takes them: decompressed when its name
// ends in ".zst" (any letter case), else as they are.
[[nodiscard]] base::Result<std::unique_ptr<ByteSource>> OpenSessionBytes(const std::string& path);

class LineReader {
 public:
  // Opens the file (OpenSessionBytes); fails with "open <path>: <reason>".
  [[nodiscard]] static base::Result<LineReader> Open(const std::string& path, size_t max_line);

  LineReader(std::unique_ptr<ByteSource> source, size_t max_line);

  // The next line (valid until the next call), or nothing at the end of the
  // file and when reading stopped on an error: a line longer than the limit,
  // or a read failure. StopReason() tells the two apart. When the source was
  // cut short, the unfinished bytes after its last line feed are no line.
  std::optional<std::string_view> Next();
  const std::optional<base::Error>& StopReason() const { return error_; }
  // Why the source ended before its bytes were whole, once Next() gave its
  // last line; nothing for a whole file.
  const std::optional<base::Error>& CutShort() const { return cut_short_; }
  // Whether the line Next() gave last ended with a line feed; false only for
  // a last line without one, which its writer may still be writing.
  bool LineEnded() const { return line_ended_; }

 private:
  void Fill();
  std::optional<std::string_view> TakeLine(size_t stop, size_t next);
  std::optional<std::string_view> TooLong();

  std::unique_ptr<ByteSource> source_;
  size_t max_line_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;  // start of the unread data
  size_t end_ = 0;    // end of the data in the buffer
  bool eof_ = false;
  bool line_ended_ = false;
  std::optional<base::Error> error_;
  std::optional<base::Error> cut_short_;
};

}  // namespace tessera::importer
