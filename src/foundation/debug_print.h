#pragma once

// Debug output of the program: one line per call on standard error and, once
// enabled (option -c), on standard output as well.

namespace hexar {

// Formats printf-style into at most 4095 bytes, removes trailing white space
// and writes the text with one line break. Lines from different threads never
// interleave.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Also print debug output on standard output (the console).
void SetDebugPrintToConsole(bool enabled);
bool IsDebugPrintToConsole();

}  // namespace hexar
