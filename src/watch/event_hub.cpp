/*
 * Hands numbered events to listeners and replays recent ones to a client that comes back.
 * Publishing and subscribing take the same lock, so a listener that joins gets its replay and then
 * the later events, with none lost or doubled in between. FormatEvent stands apart and touches no
 * shared state.
 */
#include "watch/event_hub.h"

#include <chrono>

namespace tessera::watch {

std::string FormatEvent(const Event& event) {
  std::string text = event.id == 0 ? "" : "id: " + std::to_string(event.id) + "\n";
  text += "event: " + event.type + "\n";
  // A data line may not hold a line break; JSON text written by the service
  // never does, but a field must not be able to end the event early.
  size_t start = 0;
  // Each line of the data gets its own data line: "a\nb" becomes "data: a" and "data: b", and
  // empty data still gives one empty data line.
  while (true) {
    size_t end = event.data.find('\n', start);
    text += "data: " + event.data.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  text += "\n";
  return text;
}

EventHub::EventHub(size_t kept)
    : kept_(kept),
      next_id_(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() *
               1000) {}

int64_t EventHub::Publish(std::string_view type, std::string data) {
  std::lock_guard lock(mu_);
  Event event{next_id_++, std::string(type), std::move(data)};
  for (const auto& [id, listener] : listeners_) listener(event);
  recent_.push_back(std::move(event));
  if (recent_.size() > kept_) recent_.pop_front();
  return recent_.back().id;
}

EventHub::Subscription EventHub::Subscribe(std::optional<int64_t> after, Listener listener) {
  std::lock_guard lock(mu_);
  Subscription subscription{next_subscription_++, false};
  if (after) {
    const int64_t oldest = recent_.empty() ? next_id_ : recent_.front().id;
    // With events 5 to 8 kept and 9 next, 4 to 8 are accepted (4 replays everything, 8 nothing),
    // while 3 has missed event 4 and 9 was not given yet.
    if (*after < oldest - 1 || *after >= next_id_) {
      subscription.gone = true;
      listener(Event{0, "reload", "{}"});
    } else {
      for (const Event& event : recent_) {
        if (event.id > *after) listener(event);
      }
    }
  }
  listeners_.emplace(subscription.id, std::move(listener));
  return subscription;
}

void EventHub::Unsubscribe(int64_t subscription) {
  std::lock_guard lock(mu_);
  listeners_.erase(subscription);
}

size_t EventHub::ListenerCount() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

}  // namespace tessera::watch
