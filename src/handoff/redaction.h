#pragma once
// Redaction: secrets found in text leaving Tessera as a handoff become
// "[REDACTED:<kind>]". Session logs hold whatever tools printed (environment
// dumps, URLs with credentials, keys read with cat), and a handoff is pasted
// into other, often hosted, agents; the store itself keeps the messages as
// imported.
//
// The patterns are compiled once, on first use, and shared read-only, so
// Redact may run from any number of threads at once.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::handoff {

// Replaces every secret in `text` with its marker and returns how many were
// replaced. Text without a secret is left byte for byte as it was. Running it
// again over its own output finds nothing more.
int64_t Redact(std::string& text);

// The marker a secret of `kind` becomes.
[[nodiscard]] std::string RedactionMarker(std::string_view kind);

}  // namespace tessera::handoff
