#pragma once
// UTF-8 validity, shared by the JSON writer and the session-line decoder.

#include <cstddef>
#include <string_view>

namespace tessera::base {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when the
// first byte does not begin one (overlong forms, surrogates, code points
// beyond U+10FFFF and cut-off sequences included). `bytes` must not be empty.
size_t ValidSequenceLength(std::string_view bytes);

}  // namespace tessera::base
