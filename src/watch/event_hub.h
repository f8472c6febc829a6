#pragma once
// The service's live events, in one ordered sequence: what imports are doing
// and what they changed, and changes to the providers. Listeners (the open
// event streams) are called in event order; the newest events are kept so a
// client that lost its stream can be given what it missed.
//
// Ids start at the process's start time in milliseconds times 1,000 and
// count up, so an id a client kept from an earlier run of the service is
// older than any this run gives and reads as "gone", never as a recent one.
//
// Safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::watch {

struct Event {
  int64_t id = 0;
  std::string type;  // "import-progress", "import-done", "conversation", "provider"
  std::string data;  // one JSON object
};

// The text/event-stream form of an event: id (unless 0), event and data lines.
std::string FormatEvent(const Event& event);

class EventHub {
 public:
  // A listener runs under the hub's lock: it must be quick (hand the event
  // on) and must not call the hub.
  using Listener = std::function<void(const Event&)>;

  explicit EventHub(size_t kept = 1024);
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Numbers the event, keeps it and hands it to every listener.
  int64_t Publish(std::string_view type, std::string data);

  struct Subscription {
    int64_t id = 0;     // for Unsubscribe
    bool gone = false;  // events after `after` are no longer all kept
  };
  // Adds a listener. With `after` (the last event id a client saw), the kept
  // events after it are handed to the listener first, in order, before any
  // new one; when some of them are no longer kept (or the id is not one of
  // this run's) nothing is replayed, the listener gets one "reload" event
  // (id 0, data "{}") and `gone` is set.
  Subscription Subscribe(std::optional<int64_t> after, Listener listener);
  void Unsubscribe(int64_t subscription);

  size_t ListenerCount() const;

 private:
  mutable std::mutex mu_;
  const size_t kept_;
  std::deque<Event> recent_;
  int64_t next_id_;
  int64_t next_subscription_ = 1;
  std::map<int64_t, Listener> listeners_;
};

}  // namespace tessera::watch
