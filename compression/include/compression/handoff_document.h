#pragma once
// The handoff document: the core library's entry point. Given a
// conversation's facts and messages, the repository rules and the user's
// preferences, it writes the Markdown digest and its token figures.
//
// BuildHandoffDocument is pure and deterministic, never fails and is safe to
// call from any number of threads at once.

#include "compression/handoff_types.h"

namespace tessera::compression {

// A conversation of 300 tokens or fewer becomes a transcript; a larger one is
// reduced by stage-1 selection and written as fixed evidence sections. The
// ratio is negative when the document outgrew the conversation.
[[nodiscard]] HandoffResult BuildHandoffDocument(const HandoffInput& input);

}  // namespace tessera::compression
