#pragma once

// TOML as the program reads it: toml++ from its headers, with exceptions off
// (a parse gives a toml::parse_result to test, never a throw; Debian's shared
// library is built to throw), and read_toml around two faults of toml++
// 3.3.0. Include this, never <toml++/toml.h>, so that every file sees the
// library configured alike.
//
// 1. parser::parse_key asserts that a key begins with a key character or a
//    quote, although the code right after the assertion reports any other
//    character as a parse error ("expected bare key starting character or
//    string delimiter"): a table header such as "[\x01]" aborted a build
//    without NDEBUG, and with NDEBUG clang turns the assertion into an
//    assumption the optimiser may act on. The library's assertions are
//    therefore off, and such text is refused as the code intends.
// 2. is_non_ascii_horizontal_whitespace reaches TOML_UNREACHABLE for the
//    code points U+00A1 to U+0499, U+2C5E to U+3057 (but U+3000) and U+FB26
//    to U+FEFE (but U+FEFF): its switch lacks the blocks that hold those
//    three spaces. It is asked wherever white space may stand, even in valid
//    TOML ("""\ and a next line starting with "é"). read_toml hands the
//    library a copy with those code points moved one to one into the private
//    use area, where it answers without the fault.
//
// Remove both once Debian's toml++ has them fixed.

#include <string_view>

#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

namespace pixlatch::agent {

// `text` parsed as TOML 1.0, or the library's error. Every non-ASCII code
// point counts alike in TOML outside white space, so the result is the one a
// faultless parser gives, except that a string or key holding one of the code
// points above holds its private-use stand-in. Costs one pass over the text
// (and a copy when it holds such a code point) besides the parse. Any thread.
toml::parse_result read_toml(std::string_view text);

}  // namespace pixlatch::agent
