#pragma once
// Plain request and response values. Handlers and the router see only these,
// never the transport's types, so a handler can be tested by building a
// Request and reading the Response without any socket.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tessera::api {

inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

// Header and query lists keep the order and repetitions of the wire.
using NameValues = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent, e.g. "GET"; never normalised
  std::string path;    // the target before "?", exactly as sent (not percent-decoded)
  NameValues query;    // percent-decoded names and values, "+" read as a space
  NameValues headers;  // names as sent
  std::string body;
  NameValues params;  // path parameters filled by the router, taken verbatim

  // First header with this name, compared without regard to case; nullopt
  // when absent (an empty value is present).
  std::optional<std::string_view> Header(std::string_view name) const;
  // First query value with exactly this name; empty when absent.
  std::string_view Query(std::string_view name) const;
  // The path parameter `name` (without ":"); empty when the route has none.
  std::string_view Param(std::string_view name) const;
};

// The rest of an answer that stays open after its header (an event
// stream): the server writes what the stream sends until the client leaves.
class ResponseStream {
 public:
  // Queues text for the client. Callable from any thread, also after the
  // client left (the text is then dropped).
  using Send = std::function<void(std::string)>;

  virtual ~ResponseStream() = default;
  // Called once, after the header is written.
  virtual void Open(Send send) = 0;
  // The client left or the server stops: Send writes nothing more. Called
  // once, and only after Open.
  virtual void Close() = 0;
  // Written whenever this long passed since the last keep-alive, so that
  // the client (and anything between) sees the stream alive; empty for none.
  virtual std::string KeepAliveText() const { return {}; }
  virtual std::chrono::seconds KeepAliveInterval() const { return std::chrono::seconds(15); }
};

struct Response {
  int status = 200;
  NameValues headers;
  std::string body;
  // Send the body with chunked transfer coding instead of a Content-Length.
  bool chunked = false;
  // When set, the body is ignored: after the header the stream's text is
  // written as it comes, with neither length nor chunks, and the connection
  // ends with the stream.
  std::shared_ptr<ResponseStream> stream;

  std::optional<std::string_view> Header(std::string_view name) const;
  // Replaces every header of this name (any case) by one with `value`.
  void SetHeader(std::string_view name, std::string value);
};

// Sets status, Content-Type "text/plain; charset=utf-8" and the body.
void SetPlainText(Response& response, int status, std::string text);
Response PlainText(int status, std::string text);

// A handler writes its answer into the response. Returning an error instead
// means the answer could not be made: the router then answers 500 with the
// error's text as plain text, discarding whatever the handler wrote.
using Handler = std::function<base::Status(const Request&, Response&)>;

// ASCII comparison without regard to case (HTTP names, route paths).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Splits a query string ("a=1&b=x%20y") into decoded name/value pairs.
// Malformed escapes are kept literally; empty pieces are skipped.
NameValues ParseQuery(std::string_view query);

}  // namespace tessera::api
