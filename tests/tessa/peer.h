// Helpers of the end-to-end tessa tests: running tessa, making the peer's
// object of the same source with llvm-mc, and listings of two objects that
// can be compared (symbol indexes and file offsets left out).
#pragma once

#include <string>
#include <vector>

#include "run.h"

inline constexpr char TESSA_TEST_TRIPLE[] = "powerpc64-unknown-freebsd14.4";

// tessa run in CWD under the C locale, INPUT fed to its standard input.
run_result tessa (const std::vector<std::string> &args, const std::string &cwd, const std::string &input = "");
bool file_exists (const std::string &path);
// The peer's object of SOURCE for TRIPLE (extra llvm-mc options in FLAGS).
std::string peer_object (scratch_dir &dir, const std::string &source, const std::string &name,
                         const std::vector<std::string> &flags = {}, const std::string &triple = TESSA_TEST_TRIPLE);
std::string tool_output (const std::string &tool, const std::vector<std::string> &args);
// The relocations and the contents of SECTIONS, without symbol indexes and
// file offsets.
std::string relocations_and_bytes (const std::string &object,
                                   const std::vector<std::string> &sections = {".text", ".data"});
