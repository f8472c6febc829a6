/*
 * Compiles the expressions that sort message text into kinds such as problems, changes, file
 * mentions and mere acknowledgements. They are built together on the first call to
 * CompiledPatterns and shared from then on. Matches searches anywhere in a text, so a pattern that
 * must begin or span the text carries its own anchors.
 */
#include "patterns.h"

#include <cstdio>
#include <cstdlib>

namespace tessera::compression {
namespace {

// A path as written: a drive letter and anything up to white space, or
// optional "~/" or root slash, folders and a file name with a known
// extension, all without spaces (a space ends a mention, so no words of the
// sentence around it come along).
const char* const kFilePath =
    R"re((?i)(\b[a-z]:[\\/][^\s`"'<>]+|(?:~[\\/]|[\\/])?(?:[a-z0-9_.@+-]+[\\/])*[a-z0-9_.@+-]+\.(?:go|jsx|json|js|tsx|ts|py|rb|rs|java|kt|md|yaml|yml|toml|css|html|sql|sh)\b))re";
// "done!" stands outside the group that ends in a word boundary: between "!" and a following space
// there is no boundary, so it could not match there.
const char* const kFiller =
    R"re((?i)\b((everything is working perfectly|works beautifully|fantastic point|excellent point|great question|let me|i can see|here'?s exactly)\b|done!))re";
const char* const kFileViewer =
    R"re((?i)\b(show the contents of file|line number before every line|please note that any changes|total lines|total bytes)\b)re";
const char* const kProblem =
    R"re((?i)\b(error|failed|failure|blocked|bug|broken|blank page|not happening|cannot|can't|doesn't|wiped|missing|no conversation|not openable|locked)\b)re";
const char* const kChange =
    R"re((?i)\b(changed|updated|added|removed|fixed|patched|rebuilt|restarted|implemented|wired|moved|created|deleted|stripped|validated)\b)re";
const char* const kNextStep =
    R"re((?i)\b(next|todo|remaining|should|need to|let'?s|can we|improve|make it|restart|analyze)\b)re";
// Stops at a closing parenthesis too, so the target of a Markdown link is matched without its ")".
const char* const kFileLink = R"re(file:///[^\s)]+)re";
const char* const kToolPreamble =
    R"re((?i)^(file path:|total lines:|total bytes:|showing lines|the following content is provided|the user performed the following action:))re";
// No word boundary follows the extension, so "app.jsx" already matches at "app.js"; scoring asks
// just whether there is a match.
const char* const kSourceFile =
    R"re((?i)([a-z0-9_\-./\\]+\.(go|js|jsx|ts|tsx|py|rb|rs|java|kt|md|json|yaml|yml|toml|css|html|sql|sh)))re";
const char* const kDecision =
    R"re((?i)\b(decide|decision|choose|chosen|should|must|need to|let's|plan|approach|fix|fixed|remove|add|change|update|implement|refactor|bug|error|failure|handoff|import|provider|conversation|token|summary|compress)\b)re";
// Must span the whole text: "ok!!" matches, "ok, go on" does not.
const char* const kAcknowledgement =
    R"re((?i)^(okay|ok|yes|yeah|yep|cool|nice|great|thanks|thank you|done|sure|alright)[.!]*$)re";
const char* const kUiNoise =
    R"re((?i)(^>?\s*copy to clipboard$|^markdown \(informal\)$|^acl$|^cite \(acl\):$))re";

RE2::Options PatternOptions() {
  RE2::Options options;  // UTF-8, leftmost-first, ^ and $ at the text's ends
  options.set_log_errors(true);
  return options;
}

}  // namespace

Patterns::Patterns()
    : file_path(kFilePath, PatternOptions()),
      filler(kFiller, PatternOptions()),
      file_viewer(kFileViewer, PatternOptions()),
      problem(kProblem, PatternOptions()),
      change(kChange, PatternOptions()),
      next_step(kNextStep, PatternOptions()),
      file_link(kFileLink, PatternOptions()),
      tool_preamble(kToolPreamble, PatternOptions()),
      source_file(kSourceFile, PatternOptions()),
      decision(kDecision, PatternOptions()),
      acknowledgement(kAcknowledgement, PatternOptions()),
      ui_noise(kUiNoise, PatternOptions()) {
  // RE2 does not throw on a bad pattern, it leaves ok() false. A field added to the struct has to
  // be listed here too, or its failure to compile would not stop the program.
  for (const RE2* re :
       {&file_path, &filler, &file_viewer, &problem, &change, &next_step, &file_link,
        &tool_preamble, &source_file, &decision, &acknowledgement, &ui_noise}) {
    if (!re->ok()) {
      std::fprintf(stderr, "compression: pattern %s does not compile: %s\n", re->pattern().c_str(),
                   re->error().c_str());
      std::abort();
    }
  }
}

const Patterns& CompiledPatterns() {
  // A function-local static is constructed once even when several threads arrive together; the
  // others wait until it is ready.
  static const Patterns kCompiled;
  return kCompiled;
}

bool Matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(text, re);
}

}  // namespace tessera::compression
