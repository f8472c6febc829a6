/*
 * Pins the JSON text of the database records by comparing whole strings, so key order, escaping,
 * number forms and time forms are all part of what is checked. ToJson returns a result that can
 * fail, and the tests read it with value() where success is expected. SampleProvider supplies the
 * provider for both the plain provider test and the nested one in the statistics.
 */
#include "db/records_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessera {
namespace {

constexpr int64_t kJan15 = 1736937000;  // 2025-01-15 10:30:00 UTC

// Leaves the encrypted key and the watch flag unset. The expected JSON therefore shows their
// defaults: no key entry at all, and "watch":true.
db::Provider SampleProvider() {
  db::Provider provider;
  provider.id = "0b6c1f2e-8d1a-4f43-9a57-3c2d1e0f9a8b";
  provider.display_name = "Codex <main> & co";
  provider.provider_type = "codex";
  provider.model = "gpt-5";
  provider.color = "#8B5CF6";
  provider.config_dir = "/home/dev/.codex/sessions";
  provider.session_glob = "*.jsonl";
  provider.is_active = true;
  provider.created_at = base::UtcInstant(kJan15);
  return provider;
}

TEST(RecordsJsonTest, ProviderKeysInFieldOrderWithoutEmptyKey) {
  // The expected text is cut in two at the place where the key entry belongs, between
  // provider_type and model, so both forms can be built from the same halves.
  const std::string expected_tail =
      R"("model":"gpt-5","color":"#8B5CF6","config_dir":"/home/dev/.codex/sessions",)"
      R"("session_glob":"*.jsonl","is_active":true,"created_at":"2025-01-15T10:30:00Z","watch":true})";
  const std::string head =
      R"({"id":"0b6c1f2e-8d1a-4f43-9a57-3c2d1e0f9a8b",)"
      R"("display_name":"Codex \u003cmain\u003e \u0026 co","provider_type":"codex",)";
  db::Provider provider = SampleProvider();
  EXPECT_EQ(ToJson(provider).value(), head + expected_tail);
  // Once it is not empty, the key appears in its place in the field order, not at the end.
  provider.api_key_encrypted = "c2VhbGVk";
  EXPECT_EQ(ToJson(provider).value(), head + R"("api_key_encrypted":"c2VhbGVk",)" + expected_tail);
}

TEST(RecordsJsonTest, ConversationMessageAndHandoff) {
  // The values are given by position, so this list must follow the order of the struct's fields.
  // The zero instant is written as year 1, not as null, and 500,000,000 nanoseconds come out as .5
  // without trailing zeros.
  db::Conversation conversation{"c-1",
                            "p-1",
                            "tessera",
                            "Fix the parser",
                            base::ZeroInstant(),
                            base::UtcInstant(kJan15, 500'000'000),
                            "active",
                            1250,
                            12,
                            "/logs/rollout-1.jsonl",
                            40};
  EXPECT_EQ(ToJson(conversation).value(),
            R"({"id":"c-1","provider_id":"p-1","repo":"tessera","title":"Fix the parser",)"
            R"("started_at":"0001-01-01T00:00:00Z","last_message_at":"2025-01-15T10:30:00.5Z",)"
            R"("status":"active","token_count":1250,"message_count":12,)"
            R"("source_file":"/logs/rollout-1.jsonl","source_lines":40,"source_gone":false})");
  // A sub-agent's conversation names the one it was started from, after
  // every key a conversation always has.
  conversation.parent_conversation_id = "c-0";
  EXPECT_TRUE(ToJson(conversation).value().ends_with(
      R"("source_lines":40,"source_gone":false,"parent_conversation_id":"c-0"})"));

  db::Message message{
      7, "c-1", "user", "line\nnext", "text", base::FixedInstant(kJan15, 0, 5 * 3600 + 30 * 60), 3};
  // The instant is 10:30 UTC with an offset of 19,800 seconds, so it is written in its own local
  // time: 16:00 with +05:30. The newline in the content becomes \n.
  EXPECT_EQ(ToJson(message).value(),
            R"({"id":7,"conversation_id":"c-1","role":"user","content":"line\nnext",)"
            R"("msg_type":"text","timestamp":"2025-01-15T16:00:00+05:30","token_count":3})");

  db::Handoff handoff{3,    "c-1", "",  "p-2", "# Handoff",        "",
                  9000, 1200,  800, 1e-7,  base::UtcInstant(kJan15), "completed", 2};
  // A very small ratio keeps the short exponent form 1e-7, and empty strings such as git_diff stay
  // in the object.
  EXPECT_EQ(ToJson(handoff).value(),
            R"({"id":3,"from_conversation_id":"c-1","to_conversation_id":"",)"
            R"("to_provider_id":"p-2","summary":"# Handoff","git_diff":"","original_tokens":9000,)"
            R"("stage1_tokens":1200,"final_tokens":800,"compression_ratio":1e-7,)"
            R"("created_at":"2025-01-15T10:30:00Z","status":"completed","redacted_count":2})");

  // JSON has no form for NaN, so the conversion fails and gives no text.
  handoff.compression_ratio = std::nan("");
  EXPECT_FALSE(ToJson(handoff).has_value());
  // The ratio is made valid again so that the date is the sole cause of the next failure. Year
  // 10000 does not fit a four-digit year, and one such record fails the whole list.
  handoff.compression_ratio = 11.25;
  handoff.created_at = base::UtcInstant(253402300800);  // year 10000
  EXPECT_FALSE(ToJson(std::vector<db::Handoff>{handoff}).has_value());
}

TEST(RecordsJsonTest, ProviderStatsNestsTheProvider) {
  db::ProviderStats stats{SampleProvider(), 2, 1257, 1, "2025-01-15 10:30:00 +0000 UTC"};
  // The nested object must be exactly the text the provider gives on its own.
  const std::string provider = ToJson(SampleProvider()).value();
  EXPECT_EQ(ToJson(stats).value(), R"({"provider":)" + provider +
                                       R"(,"chat_count":2,"total_tokens":1257,"repo_count":1,)"
                                       R"("last_message_at":"2025-01-15 10:30:00 +0000 UTC"})");
  // A missing time is written as null with its key kept, unlike the provider's empty key, which is
  // left out. When present, the time is a plain string and passes through without being
  // reformatted.
  stats.last_message_at.reset();
  EXPECT_EQ(ToJson(stats).value(),
            R"({"provider":)" + provider +
                R"(,"chat_count":2,"total_tokens":1257,"repo_count":1,"last_message_at":null})");
}

TEST(RecordsJsonTest, ListsAreArraysEvenWhenEmpty) {
  // An empty list must be [] and not null, so that a reader can loop over it without a special
  // case.
  EXPECT_EQ(ToJson(std::vector<db::Message>{}).value(), "[]");
  EXPECT_EQ(ToJson(std::vector<db::ProviderStats>{}).value(), "[]");
  db::Message a{1, "c", "user", "a", "text", base::ZeroInstant(), 0};
  db::Message b = a;
  b.id = 2;
  const std::string list = ToJson(std::vector<db::Message>{a, b}).value();
  // A list is its elements' own JSON joined by commas, with no spaces and in the order given.
  EXPECT_EQ(list, "[" + ToJson(a).value() + "," + ToJson(b).value() + "]");
}

}  // namespace
}  // namespace tessera
