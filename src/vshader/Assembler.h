#pragma once

// The vs.1.1 assembler: shader text to a vs_1_1 token stream.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vshader {

// Assembles vs.1.1 / vs_1_1 text, one statement a line (`//` and `;` start
// comments). On success `*tokens` receives the stream from the version token
// to the end token, `*errors` is cleared and the result is true. On failure
// `*tokens` is cleared and `*errors` receives one line per problem,
// "line N: what" (each line ends in a newline); the result is false. Either
// pointer may be null.
bool Assemble(std::string_view text, std::vector<uint32_t>* tokens, std::string* errors);

} // namespace vshader
