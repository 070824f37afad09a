#pragma once

// Reading and writing the agent tools' JSON files (~/.cursor/mcp.json,
// ~/.claude.json). The file's own layout is not kept: what is read is written
// back in one canonical form, so writing, reading and writing again gives the
// same bytes. Pure functions; any thread, no I/O.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pixlatch::agent {

// Documents nested deeper than this are refused rather than risk the stack.
inline constexpr int kMaxAgentJsonDepth = 512;

// One JSON document by RFC 8259 and nothing else: no comments, no trailing
// commas, no byte order mark, only white space after it. Of a key given twice
// in one object the last value stands. An integer that fits in 64 bits (signed
// or unsigned) stays an integer; any other number becomes a double, and one
// beyond the double range is refused. The error text says why (in English);
// a syntax error anywhere is reported before a depth beyond the bound.
// Costs a scan of the text and one parse into a tree of its size, linear in
// the text's length; a text nested too deep is parsed without a tree.
Result<nlohmann::json> parse_agent_json(std::string_view text);

// `value` pretty-printed, ending in one line feed: two spaces per level, every
// member and array element on a line of its own, object members in ascending
// order of their keys' UTF-8 bytes, `{}` and `[]` for empty ones. Strings
// escape only `"`, `\` and the controls below U+0020; integers keep their
// digits; doubles use the shortest digits that read back to the same value,
// plainly ("1.5", "100.0", "0.00001") up to 16 digits before the point and down
// to a magnitude of 0.00001, otherwise as "1e-6", "1.5e300". `value` must hold
// valid UTF-8 strings and finite numbers, as parse_agent_json's results do.
std::string write_agent_json(const nlohmann::json& value);

}  // namespace pixlatch::agent
