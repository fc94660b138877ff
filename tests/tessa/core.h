// The assembler core's start-up for the tests that drive its entry points
// directly: once per test program, over a real output file that is never
// written.
#pragma once

void core_startup ();
