#include "search/query.h"

#include <fmt/format.h>

#include <vector>

namespace tessera::search {
namespace {

// One term of the query as typed.
struct Term {
  std::string text;
  bool prefix = false;
  bool excluded = false;
  bool phrase = false;  // was quoted: never read as an operator
};

bool IsSpace(char c) {
  // Control bytes (a NUL among them) separate terms like white space: the
  // engine's tokenizer would drop them anyway, and none should reach it.
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

// Whether the engine's tokenizer finds at least one word in `text`: ASCII
// letters and digits form words, and so does any non-ASCII character (the
// engine may still find only separators there, which then match nothing).
bool HasWordCharacter(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      return true;
    }
  }
  return false;
}

std::string Quoted(const Term& term) {
  std::string out = "\"";
  for (char c : term.text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  if (term.prefix) out += '*';
  return out;
}

// Splits the query into terms and the bare words OR, AND and NOT.
std::vector<Term> Scan(std::string_view query) {
  std::vector<Term> terms;
  size_t i = 0;
  while (i < query.size()) {
    if (IsSpace(query[i])) {
      ++i;
      continue;
    }
    Term term;
    // Any run of leading minus signs excludes the term once.
    while (i < query.size() && query[i] == '-') {
      term.excluded = true;
      ++i;
    }
    if (i < query.size() && query[i] == '"') {
      term.phrase = true;
      size_t close = query.find('"', i + 1);
      size_t end = close == std::string_view::npos ? query.size() : close;
      term.text = std::string(query.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? query.size() : close + 1;
      if (i < query.size() && query[i] == '*') {
        term.prefix = true;
        while (i < query.size() && query[i] == '*') ++i;
      }
    } else {
      size_t start = i;
      while (i < query.size() && !IsSpace(query[i]) && query[i] != '"') ++i;
      std::string_view word = query.substr(start, i - start);
      while (word.ends_with('*')) {
        term.prefix = true;
        word.remove_suffix(1);
      }
      term.text = std::string(word);
    }
    // A term that is only punctuation ("-", "*", "()") has no word to find.
    for (char& c : term.text) {
      if (IsSpace(c)) c = ' ';
    }
    if (HasWordCharacter(term.text) || (!term.phrase && !term.excluded && !term.prefix &&
                                        (term.text == "OR" || term.text == "AND" ||
                                         term.text == "NOT"))) {
      terms.push_back(std::move(term));
    }
  }
  return terms;
}

bool IsOperator(const Term& term, std::string_view name) {
  return !term.phrase && !term.excluded && !term.prefix && term.text == name;
}

}  // namespace

base::Result<std::string> BuildMatchExpression(std::string_view query) {
  if (query.size() > kMaxQueryBytes) {
    return base::Fail(fmt::format("The query is too long: use at most {} characters.",
                                  kMaxQueryBytes),
                      base::ErrorKind::kInvalidInput);
  }
  std::vector<Term> scanned = Scan(query);

  // Groups of alternatives that must all match, and terms that must not.
  std::vector<std::vector<Term>> required;
  std::vector<Term> excluded;
  bool join_next = false;   // the last word was OR
  bool negate_next = false; // the last word was NOT
  size_t term_count = 0;
  for (size_t k = 0; k < scanned.size(); ++k) {
    Term& term = scanned[k];
    if (IsOperator(term, "OR")) {
      // OR joins two wanted terms; anywhere else it has nothing to join.
      join_next = !required.empty() && !negate_next;
      continue;
    }
    if (IsOperator(term, "AND")) {
      join_next = false;
      continue;
    }
    if (IsOperator(term, "NOT")) {
      negate_next = true;
      join_next = false;
      continue;
    }
    ++term_count;
    if (negate_next) term.excluded = true;
    negate_next = false;
    if (term.excluded) {
      excluded.push_back(std::move(term));
      join_next = false;
      continue;
    }
    if (join_next) {
      required.back().push_back(std::move(term));
    } else {
      required.push_back({std::move(term)});
    }
    join_next = false;
  }
  if (term_count > kMaxTerms) {
    return base::Fail(fmt::format("The query has too many terms: use at most {}.", kMaxTerms),
                      base::ErrorKind::kInvalidInput);
  }
  if (required.empty()) {
    if (!excluded.empty()) {
      return base::Fail("Add a word to look for: a query cannot only exclude words.",
                        base::ErrorKind::kInvalidInput);
    }
    return base::Fail("Type a word to look for: the query has no letters or digits.",
                      base::ErrorKind::kInvalidInput);
  }

  std::string expression = "(";
  for (size_t g = 0; g < required.size(); ++g) {
    if (g > 0) expression += " AND ";
    const std::vector<Term>& group = required[g];
    if (group.size() > 1) expression += '(';
    for (size_t t = 0; t < group.size(); ++t) {
      if (t > 0) expression += " OR ";
      expression += Quoted(group[t]);
    }
    if (group.size() > 1) expression += ')';
  }
  expression += ')';
  for (const Term& term : excluded) expression += " NOT " + Quoted(term);
  return expression;
}

}  // namespace tessera::search
