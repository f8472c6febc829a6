// Streaming zstd decompression as a ByteSource: Codex rewrites rollouts it
// has not touched for a while as .jsonl.zst, and such a file may be met while
// it is still being written.

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/file_io.h"
#include "importer/line_reader.h"

namespace tessera::importer {
namespace {

struct DStreamFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

class ZstdBytes final : public ByteSource {
 public:
  ZstdBytes(int fd, std::string path, std::unique_ptr<ZSTD_DStream, DStreamFree> stream)
      : fd_(fd),
        path_(std::move(path)),
        stream_(std::move(stream)),
        input_(new char[ZSTD_DStreamInSize()]),
        input_capacity_(ZSTD_DStreamInSize()) {}
  ZstdBytes(const ZstdBytes&) = delete;
  ZstdBytes& operator=(const ZstdBytes&) = delete;
  ~ZstdBytes() override { ::close(fd_); }

  base::Result<size_t> Read(char* into, size_t capacity) override {
    ZSTD_outBuffer out{into, capacity, 0};
    for (;;) {
      // The decoder may hold output from earlier input, so it runs before
      // more input is read.
      const size_t consumed_before = in_.pos;
      const size_t hint = ZSTD_decompressStream(stream_.get(), &out, &in_);
      if (ZSTD_isError(hint)) return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(hint));
      // 0 means a frame ended and was flushed whole. A call that took no
      // input leaves the state as it was: between frames the decoder asks
      // for the next header without one having begun.
      if (hint == 0) {
        in_frame_ = false;
      } else if (in_.pos > consumed_before) {
        in_frame_ = true;
      }
      if (out.pos > 0) return out.pos;
      if (in_.pos < in_.size) continue;
      if (input_ended_) return size_t{0};
      auto got = ReadInput();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) input_ended_ = true;
    }
  }

  std::optional<base::Error> CutShort() const override {
    if (!in_frame_) return std::nullopt;
    return base::Error{"unfinished zstd frame"};
  }

 private:
  base::Result<size_t> ReadInput() {
    for (;;) {
      const ssize_t got = ::read(fd_, input_.get(), input_capacity_);
      if (got >= 0) {
        in_ = ZSTD_inBuffer{input_.get(), static_cast<size_t>(got), 0};
        return static_cast<size_t>(got);
      }
      if (errno != EINTR) return std::unexpected(base::SystemError("read", path_, errno));
    }
  }

  int fd_;
  std::string path_;
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream_;
  std::unique_ptr<char[]> input_;
  size_t input_capacity_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool input_ended_ = false;
  bool in_frame_ = false;  // input of a frame not yet ended has been taken
};

}  // namespace

base::Result<std::unique_ptr<ByteSource>> OpenZstdBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SystemError("open", path, errno));
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) {
    ::close(fd);
    return base::Fail("open " + path + ": cannot start a zstd decoder");
  }
  return std::make_unique<ZstdBytes>(fd, path, std::move(stream));
}

}  // namespace tessera::importer
