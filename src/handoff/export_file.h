#pragma once
// The handoff text as a user receives it, and the file `handoff_export.md`
// that always holds the most recently generated one.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tessera::handoff {

inline constexpr std::string_view kHandoffExportFile = "handoff_export.md";

// The summary with Unicode white space removed from both ends, then one line
// feed. This is the `markdown` of a generation and the body of a download
// after its byte order mark.
std::string HandoffText(std::string_view summary);

// Replaces the whole file at `path` with `text`. The text goes to a temporary
// file in the same folder that is then renamed over `path`, so a reader, or a
// concurrent writer, never sees a mix of two texts: the file always holds one
// complete text. A new file gets mode 0644; an existing file keeps its mode.
// Fails (leaving the old file and no temporary file behind) when the folder is
// not writable or `path` names a folder.
[[nodiscard]] base::Status WriteWholeFile(const std::string& path, std::string_view text);

}  // namespace tessera::handoff
