// A test-only driver that creates, opens and queries CTF dictionaries from
// a short script, one command a line, and answers what the queries print.
//
// Dictionaries: "new NAME" makes an empty one, "open NAME FILE [SYMS ENTSIZE
// STRS]" opens images of tests/meridian/fixtures, "use NAME" selects one,
// "attach CHILD PARENT" attaches. Adders name their result: "L = int NAME
// BITS", "L = float NAME BITS", "L = pointer T" (also const, volatile,
// restrict), "L = typedef NAME T", "L = array ELEM INDEX COUNT", "L =
// function RET ARG... [...]", "L = struct NAME [SIZE]" (also union), "L =
// enum NAME", "L = forward NAME KIND", "L = unknown NAME", "L = slice T
// OFFSET BITS"; a trailing "hidden" adds a non-root type, "-" is no name.
// "member S NAME T [BITS]", "enumerator E NAME VALUE", "var NAME T",
// "snapshot S", "rollback S", "update", "discard", "strict".
// Types T are labels or numbers (0x... for hexadecimal).
// Queries print one line each (a failure prints "error CODE"): "id T",
// "render T", "size T", "align T", "kind T", "resolve T", "encoding T",
// "lookup NAME...", "variable NAME", "enumerator? NAME", "members T [FLAGS]"
// (one line per member: name, type, bit offset), "enumerators T",
// "symbol N", "symbolname NAME", "diagnostics" (drained, one line each).
#pragma once

#include <string>
#include <string_view>

std::string run_ctf_script (std::string_view script);
