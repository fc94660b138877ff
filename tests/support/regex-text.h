// Regular-expression edits of text, compiled once in the test support
// library: <regex> used inside a test file costs that file seconds of
// compile (its templates are instantiated and emitted in every file).
#pragma once

#include <string>

// TEXT with every match of the ECMAScript PATTERN replaced by WITH (which may
// name groups as $1...). Each pattern is compiled on its first use only.
std::string regex_replace_all (const std::string &text, const std::string &pattern, const std::string &with);
