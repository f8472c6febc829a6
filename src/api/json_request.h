#pragma once
// Decoding JSON request bodies into an endpoint's fields. An endpoint lists
// its members once:
//
//   ImportBody body;
//   Status decoded = DecodeJsonBody(request, {{"path", &body.path},
//                                             {"provider_id", &body.provider_id}});
//
// Rules:
//   - The body is read as JSON only when the Content-Type, lower-cased and cut
//     at the first ";", ends in "json"; no Content-Type, or another type, is
//     a failure (form and XML bodies included).
//   - The body must be exactly one JSON object (white space around it is
//     fine). An empty body, malformed JSON, text after the object, or any
//     other top-level value is a failure.
//   - A member goes to the field whose key equals its name exactly, else to
//     one whose key equals it without regard to (ASCII) case. Members are
//     applied in order, so of two members for one field the later wins.
//     Unknown members are ignored, absent ones leave their field untouched,
//     and a null member counts as absent.
//   - A member of the wrong JSON type for its field is a failure: text
//     fields take strings, integer fields integral numbers that fit int64
//     (1.0 and 1e3 do not), truth fields true/false.
//   - Text must be valid UTF-8 and escapes must not leave a surrogate
//     unpaired; such a body is a failure rather than being silently altered.
//
// On failure the fields may be partly filled; callers answer 400 and do not
// use them. The error text says what was wrong, for logs and tests only;
// endpoints answer with their own message.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/http.h"
#include "base/result.h"

namespace tessera::api {

// A JSON string member that the endpoint converts itself (an instant, say);
// returning an error makes the whole decode fail.
using JsonTextParser = std::function<base::Status(std::string_view text)>;

struct JsonField {
  std::string_view key;
  // An optional truth field also tells whether the member was there.
  std::variant<std::string*, int64_t*, bool*, std::optional<bool>*, JsonTextParser> target;
};

// Whether the Content-Type announces JSON, by the rule above.
bool IsJsonContentType(std::optional<std::string_view> content_type);

// Checks the request's Content-Type, then decodes its body into `fields`.
[[nodiscard]] base::Status DecodeJsonBody(const Request& request,
                                          std::initializer_list<JsonField> fields);

// Decodes `body` without looking at any Content-Type.
[[nodiscard]] base::Status DecodeJsonObject(std::string_view body,
                                            std::initializer_list<JsonField> fields);

}  // namespace tessera::api
