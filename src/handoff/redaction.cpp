#include "handoff/redaction.h"

#include <re2/re2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tessera::handoff {
namespace {

constexpr std::string_view kMarkerStart = "[REDACTED:";

// How a match is judged before it is replaced. Vendor tokens carry their own
// prefix and need no judging; assignments are only secrets when the value
// looks like one, since code and prose say "token: string" all the time.
enum class Check { kNone, kHasDigit, kAssignment };

struct Rule {
  std::string_view kind;  // empty: decided from the assigned name
  // Lower-case words separated by "|", one of which every match contains
  // (in any case): text holding none of them is never given to the pattern,
  // which keeps the usual text, with no secret, cheap.
  std::string_view needles;
  std::string_view pattern;
  int group;  // 0: the whole match; otherwise the capture that holds the secret
  Check check;
};

// More specific rules come first: once a secret is replaced by its marker,
// a later, broader rule cannot see it again.
constexpr std::array<Rule, 20> kRules = {{
    {"private_key", "private key",
     R"(-----BEGIN[A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?s:.*?)-----END[A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)",
     0, Check::kNone},
    // A block cut short, or flattened and cut, by whoever printed it: the
    // base64 runs that follow the header go with it.
    {"private_key", "private key",
     R"(-----BEGIN[A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:(?:\s|\\n)*[A-Za-z0-9+/=]{16,})*)", 0,
     Check::kNone},
    {"azure_connection_string", "accountkey=|sharedaccesskey=",
     R"((?i:DefaultEndpointsProtocol=[^;\s]+;AccountName=[^;\s]+;AccountKey=[A-Za-z0-9+/=]{20,}(?:;[A-Za-z]+=[^;\s"'`]+)*))",
     0, Check::kNone},
    {"azure_connection_string", "accountkey=|sharedaccesskey=",
     R"((?i:Endpoint=sb://[^;\s]+;SharedAccessKeyName=[^;\s]+;SharedAccessKey=[A-Za-z0-9+/=]{20,}(?:;[A-Za-z]+=[^;\s"'`]+)*))",
     0, Check::kNone},
    {"aws_access_key_id", "akia|asia|abia|acca|agpa|aida|aroa|aipa|anpa|anva|apka", R"(\b(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|APKA)[0-9A-Z]{16}\b)",
     0, Check::kNone},
    {"aws_secret_access_key", "secret",
     R"((?i:aws_?secret_?access_?key|aws_?secret)["']?\s*(?:=|:|=>)\s*["']?([A-Za-z0-9/+]{40})(?:[^A-Za-z0-9/+]|$))",
     1, Check::kNone},
    {"google_api_key", "aiza", R"(\bAIza[0-9A-Za-z_\-]{35})", 0, Check::kNone},
    {"github_token", "ghp_|gho_|ghu_|ghs_|ghr_|github_pat_", R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,255}\b)", 0, Check::kNone},
    {"github_token", "ghp_|gho_|ghu_|ghs_|ghr_|github_pat_", R"(\bgithub_pat_[A-Za-z0-9_]{22,255})", 0, Check::kNone},
    {"gitlab_token", "glpat-", R"(\bglpat-[A-Za-z0-9_\-]{20,})", 0, Check::kNone},
    {"slack_token", "xox", R"(\bxox[abposre]-[A-Za-z0-9-]{10,})", 0, Check::kNone},
    {"slack_webhook", "hooks.slack.com", R"(https://hooks\.slack\.com/services/[A-Za-z0-9_/]{20,})", 0, Check::kNone},
    {"stripe_key", "_live_|_test_", R"(\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,})", 0, Check::kNone},
    {"npm_token", "npm_", R"(\bnpm_[A-Za-z0-9]{36}\b)", 0, Check::kNone},
    {"pypi_token", "pypi-ageichlwas5vcmc", R"(\bpypi-AgEIcHlwaS5vcmc[A-Za-z0-9_\-]{50,})", 0, Check::kNone},
    {"anthropic_key", "sk-ant-", R"(\bsk-ant-[a-z0-9]+-[A-Za-z0-9_\-]{20,})", 0, Check::kNone},
    {"openai_key", "sk-", R"(\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_\-]{20,})", 0, Check::kHasDigit},
    {"jwt", "eyj", R"(\beyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})", 0,
     Check::kNone},
    // user:password in a URL; the user goes too, so no form of the pair
    // is left for the next agent.
    {"url_password", "://", R"(\b[A-Za-z][A-Za-z0-9+.-]*://([^\s:/@'"<>\[\]]+:[^\s/@'"<>\[\]]+)@)", 1,
     Check::kNone},
    {"", "pass|pwd|secret|token|key|credential",
     R"((?i:\b([a-z0-9_.-]*(?:password|passwd|pwd|passphrase|secret|token|api[_-]?key|apikey|access[_-]?key|private[_-]?key|auth[_-]?key|accountkey|sharedaccesskey|credentials?|[_-]key)[a-z0-9_]*)["']?\s*(?:=|:=|:|=>)\s*["']?([^\s"'`,;(){}\[\]<>]{6,})))",
     2, Check::kAssignment},
}};

struct CompiledRule {
  const Rule* rule;
  std::unique_ptr<RE2> re;
};

struct Compiled {
  std::vector<CompiledRule> rules;
};

RE2::Options Options(int64_t max_mem) {
  RE2::Options options;
  options.set_log_errors(true);
  options.set_max_mem(max_mem);
  return options;
}

void MustCompile(const RE2& re) {
  if (re.ok()) return;
  std::fprintf(stderr, "redaction: pattern %s does not compile: %s\n", re.pattern().c_str(),
               re.error().c_str());
  std::abort();
}

const Compiled& Patterns() {
  static const Compiled kCompiled = [] {
    Compiled compiled;
    for (const Rule& rule : kRules) {
      auto re = std::make_unique<RE2>(rule.pattern, Options(8 << 20));
      MustCompile(*re);
      compiled.rules.push_back({&rule, std::move(re)});
    }
    return compiled;
  }();
  return kCompiled;
}

double EntropyBits(std::string_view value) {
  std::array<int, 256> counts{};
  for (unsigned char c : value) ++counts[c];
  double bits = 0;
  const double n = static_cast<double>(value.size());
  for (int count : counts) {
    if (count == 0) continue;
    const double p = count / n;
    bits -= p * std::log2(p);
  }
  return bits;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool HasLetterAndDigit(std::string_view value) {
  bool letter = false;
  bool digit = false;
  for (char c : value) {
    letter = letter || IsAsciiLetter(c);
    digit = digit || IsAsciiDigit(c);
  }
  return letter && digit;
}

int CountDigits(std::string_view value) {
  int digits = 0;
  for (char c : value) digits += IsAsciiDigit(c) ? 1 : 0;
  return digits;
}

bool HasSymbol(std::string_view value) {
  for (char c : value) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '.' && c != '-') return true;
  }
  return false;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsPasswordName(std::string_view lower_name) {
  for (std::string_view word : {"password", "passwd", "pwd", "passphrase"}) {
    if (lower_name.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Values that stand for a secret rather than being one: variables, templates,
// masks, the names of other settings.
bool IsPlaceholder(std::string_view value) {
  const char first = value.front();
  if (first == '$' || first == '%' || first == '{' || first == '<' || first == '*') return true;
  const std::string lower = Lower(value);
  for (std::string_view word : {"***", "xxxx", "redacted", "process.env", "os.environ", "example",
                                "placeholder", "changeme", "your_", "your-"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// A password is short and anything but a word; other assigned secrets are
// long, mixed and random-looking. The thresholds keep identifiers, numbers,
// words and expressions (token: 4096, secret: string, token = next_token)
// out.
bool LooksLikeAssignedSecret(bool password, std::string_view value) {
  if (IsPlaceholder(value)) return false;
  if (password) {
    return value.size() >= 6 && EntropyBits(value) >= 2.5 &&
           (HasLetterAndDigit(value) || (HasSymbol(value) && value.size() >= 8));
  }
  // Code assigns names to names (total_tokens = built.stage1_tokens): few
  // digits, and dots between words. Generated secrets have digits spread
  // through them.
  const int digits = CountDigits(value);
  const bool dotted = value.find('.') != std::string_view::npos;
  if (digits < 2 || (dotted && digits * 100 < static_cast<int>(value.size()) * 15)) return false;
  return value.size() >= 16 && HasLetterAndDigit(value) && EntropyBits(value) >= 3.2;
}

std::string_view AssignmentKind(std::string_view name) {
  const std::string lower = Lower(name);
  if (IsPasswordName(lower)) return "password";
  if (lower.find("token") != std::string::npos) return "token";
  return "secret";
}

bool HasNeedle(std::string_view lower, std::string_view needles) {
  while (!needles.empty()) {
    const size_t bar = needles.find('|');
    if (lower.find(needles.substr(0, bar)) != std::string_view::npos) return true;
    if (bar == std::string_view::npos) break;
    needles.remove_prefix(bar + 1);
  }
  return false;
}

int64_t ApplyRule(const CompiledRule& compiled, std::string& text) {
  const Rule& rule = *compiled.rule;
  const RE2& re = *compiled.re;
  if (!RE2::PartialMatch(text, re)) return 0;
  std::array<re2::StringPiece, 3> groups;
  const int wanted = rule.group + 1;
  std::string out;
  size_t pos = 0;
  size_t copied = 0;
  int64_t count = 0;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), wanted)) {
    const re2::StringPiece whole = groups[0];
    const re2::StringPiece secret = groups[rule.group];
    const size_t end = static_cast<size_t>(whole.data() - text.data()) + whole.size();
    const size_t next = end > pos ? end : pos + 1;
    std::string_view kind = rule.kind;
    bool replace = !secret.empty() && !std::string_view(secret).starts_with(kMarkerStart);
    if (replace && rule.check == Check::kHasDigit) replace = HasLetterAndDigit(secret);
    if (replace && rule.check == Check::kAssignment) {
      const std::string_view name = groups[1];
      replace = LooksLikeAssignedSecret(IsPasswordName(Lower(name)), secret);
      kind = AssignmentKind(name);
    }
    if (replace) {
      const size_t start = static_cast<size_t>(secret.data() - text.data());
      out.append(text, copied, start - copied);
      out += RedactionMarker(kind);
      copied = start + secret.size();
      ++count;
    }
    pos = next;
  }
  if (count == 0) return 0;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return count;
}

}  // namespace

std::string RedactionMarker(std::string_view kind) {
  std::string marker(kMarkerStart);
  marker += kind;
  marker += ']';
  return marker;
}

int64_t Redact(std::string& text) {
  const Compiled& patterns = Patterns();
  // Needles are looked for in a lower-case copy taken once; a replacement
  // only ever removes needles, so the copy never hides one from a later rule.
  const std::string lower = Lower(text);
  int64_t count = 0;
  for (const CompiledRule& rule : patterns.rules) {
    if (HasNeedle(lower, rule.rule->needles)) count += ApplyRule(rule, text);
  }
  return count;
}

}  // namespace tessera::handoff
