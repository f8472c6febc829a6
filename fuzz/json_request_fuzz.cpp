// Request bodies of arbitrary bytes through the endpoints' decoder. The
// input's first line is the Content-Type, the rest the body. A body that
// decodes gives only valid UTF-8 text, and the Content-Type gate holds.

#include <simdjson.h>

#include "api/json_request.h"
#include "check.h"

namespace {

bool ValidText(const std::string& text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessera::api;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  // Without a line feed the whole input is the body and no header is added below. A leading line
  // feed gives a header that is present but empty.
  const std::string_view content_type =
      line_end == std::string_view::npos ? std::string_view() : input.substr(0, line_end);
  const std::string_view body =
      line_end == std::string_view::npos ? input : input.substr(line_end + 1);

  std::string name, path, parsed_text;
  int64_t number = 0;
  bool flag = false;
  // Keeps the text handed to the callback, so that it can be checked as UTF-8 along with the two
  // string fields.
  const JsonTextParser parser = [&](std::string_view text) {
    parsed_text = text;
    return tessera::base::Status{};
  };
  const tessera::base::Status decoded = DecodeJsonObject(body, {{"display_name", &name},
                                                          {"path", &path},
                                                          {"step", &number},
                                                          {"is_active", &flag},
                                                          {"created_at", parser}});
  // A failed decode must carry a message; what it left in the outputs is not checked.
  if (decoded) {
    FUZZ_CHECK(ValidText(name) && ValidText(path) && ValidText(parsed_text));
  } else {
    FUZZ_CHECK(!decoded.error().message.empty());
  }

  Request request;
  request.method = "POST";
  request.body = std::string(body);
  if (line_end != std::string_view::npos) {
    request.headers.emplace_back("Content-Type", std::string(content_type));
  }
  std::string gated;
  // Decodes the same body again through a Request, this time with a single field listed.
  const tessera::base::Status through_request = DecodeJsonBody(request, {{"display_name", &gated}});
  const bool json_type = IsJsonContentType(request.Header("Content-Type"));
  // Holds in one direction only: a JSON Content-Type may still come with a body that fails to
  // decode.
  if (through_request) FUZZ_CHECK(json_type && ValidText(gated));
  return 0;
}
