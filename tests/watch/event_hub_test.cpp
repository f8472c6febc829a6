// The hub's ordering, replay after a known id, and "reload" when what a
// client missed is no longer kept.

#include "watch/event_hub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessera::watch {
namespace {

// What a subscription after `after` is handed at once.
void Collect(EventHub& hub, std::optional<int64_t> after, std::vector<std::string>& seen) {
  const auto subscription = hub.Subscribe(
      after, [&seen](const Event& event) { seen.push_back(event.type + " " + event.data); });
  hub.Unsubscribe(subscription.id);
}

TEST(EventHubTest, ReplaysWhatWasMissedThenGoesLive) {
  EventHub hub(3);
  const int64_t first = hub.Publish("a", "1");
  const int64_t second = hub.Publish("b", "2");
  EXPECT_EQ(second, first + 1);
  hub.Publish("c", "3");

  struct Case {
    std::optional<int64_t> after;
    std::vector<std::string> replayed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},                  // a new client: only what comes next
      {first, {"b 2", "c 3"}},             // resumes after the last it saw
      {first - 1, {"a 1", "b 2", "c 3"}},  // saw nothing yet of what is kept
      {first + 2, {}},                     // saw everything
      {first - 2, {"reload {}"}},          // missed more than is kept
      {0, {"reload {}"}},                  // an id of another run
      {first + 50, {"reload {}"}},         // an id this run never gave
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    Collect(hub, c.after, seen);
    EXPECT_EQ(seen, c.replayed) << (c.after ? std::to_string(*c.after - first) : "none");
  }

  std::vector<std::string> live;
  const auto subscription = hub.Subscribe(first + 2, [&](const Event& e) { live.push_back(e.type); });
  hub.Publish("d", "4");
  hub.Unsubscribe(subscription.id);
  hub.Publish("e", "5");
  EXPECT_EQ(live, std::vector<std::string>{"d"});
}

TEST(EventHubTest, KeepsOnlyTheNewestAndFormatsForTheWire) {
  EventHub hub(2);
  const int64_t first = hub.Publish("a", "{}");
  hub.Publish("b", "{}");
  hub.Publish("c", "{}");
  std::vector<std::string> seen;
  const auto kept = hub.Subscribe(first, [&](const Event& e) { seen.push_back(e.type); });
  EXPECT_FALSE(kept.gone);
  hub.Unsubscribe(kept.id);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(hub.Subscribe(first - 1, [](const Event&) {}).gone);

  EXPECT_EQ(FormatEvent(Event{7, "conversation", R"({"id":"x"})"}),
            "id: 7\nevent: conversation\ndata: {\"id\":\"x\"}\n\n");
  // A line break cannot end the event early or inject a field.
  EXPECT_EQ(FormatEvent(Event{0, "reload", "a\nid: 9"}), "event: reload\ndata: a\ndata: id: 9\n\n");
}

}  // namespace
}  // namespace tessera::watch
