// The live event stream.
//
// Each open stream is one hub listener that hands the formatted event to
// the connection (see ResponseStream): no thread and a small queue each. A
// client reconnecting with Last-Event-ID (EventSource sends it by itself)
// first gets the events it missed, or, when the hub no longer keeps them
// all, one "reload" event: its view is out of date and must be read again.

#include <charconv>
#include <optional>

#include "api/handlers.h"

namespace tessera::api {
namespace {

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
// How soon a browser reconnects after losing the stream.
constexpr std::string_view kRetry = "retry: 1000\n\n";

class EventStream : public ResponseStream {
 public:
  EventStream(watch::EventHub& hub, std::optional<int64_t> after) : hub_(hub), after_(after) {}

  void Open(Send send) override {
    send(std::string(kRetry));
    subscription_ = hub_.Subscribe(after_, [send = std::move(send)](const watch::Event& event) {
                          send(watch::FormatEvent(event));
                        }).id;
  }
  void Close() override { hub_.Unsubscribe(subscription_); }
  std::string KeepAliveText() const override { return std::string(kKeepAlive); }

 private:
  watch::EventHub& hub_;
  const std::optional<int64_t> after_;
  int64_t subscription_ = 0;
};

std::optional<int64_t> ParseEventId(std::string_view text) {
  int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

base::Status HandleEvents(watch::EventHub& hub, const Request& request, Response& response) {
  std::optional<int64_t> after;
  if (auto last = request.Header("Last-Event-ID")) {
    // An id that is not one of ours cannot be resumed from: the client
    // reloads (an id from another run reads the same way).
    after = ParseEventId(*last).value_or(0);
  }
  response.status = 200;
  response.SetHeader("Content-Type", "text/event-stream");
  response.SetHeader("Cache-Control", "no-cache");
  response.stream = std::make_shared<EventStream>(hub, after);
  return {};
}

}  // namespace tessera::api
