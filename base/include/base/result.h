#pragma once
// Results and errors. Nothing is thrown across module boundaries: an
// operation that can fail returns Result<T>, whose error carries the text a
// user or log sees and, where callers must tell causes apart, a kind.

#include <expected>
#include <string>
#include <string_view>

namespace tessera::base {

enum class ErrorKind {
  kOther,
  kNoRows,  // a single-row read found nothing
  kBusy,    // the database engine reported SQLITE_BUSY
  kClosed,  // the store was closed
  kInvalidInput,  // what a user asked for cannot be done as asked (a request error)
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message,
                                                 ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error{std::move(message), kind});
}

// Adds context in front of a cause: Wrap("load conversation", err) gives
// "load conversation: <cause>" and keeps the cause's kind.
[[nodiscard]] inline Error Wrap(std::string_view context, const Error& cause) {
  return Error{std::string(context) + ": " + cause.message, cause.kind};
}

}  // namespace tessera::base
