/*
 * Writes one debug line per call: it formats into a stack buffer, trims trailing white space, adds
 * a single line break, and writes to standard error, and also to standard output while the atomic
 * console flag is set.
 */
#include "foundation/debug_print.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hexar {
namespace {

constexpr size_t kDebugPrintBufferSize = 4096;

std::atomic<bool> g_toConsole{false};
std::mutex g_outputLock;

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void DebugPrint(const char* format, ...) {
    // One byte more than the text may take, for the line break.
    char buffer[kDebugPrintBufferSize + 1];
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most 4095 characters plus a NUL but returns the full length; a negative
    // result is a formatting failure and prints nothing.
    const int result = std::vsnprintf(buffer, kDebugPrintBufferSize, format, args);
    va_end(args);
    if (result < 0) {
        return;
    }
    // A longer text was cut to what fits.
    size_t length = std::min(size_t(result), kDebugPrintBufferSize - 1);
    // For example "hi \n" gives result 4, trimmed to length 2, then "hi\n" of length 3; an empty
    // text still writes one line break.
    while (length > 0 && IsTrailingSpace(buffer[length - 1])) {
        --length;
    }
    buffer[length++] = '\n';

    std::lock_guard lock(g_outputLock);
    std::fwrite(buffer, 1, length, stderr);
    std::fflush(stderr);
    if (g_toConsole.load(std::memory_order_relaxed)) {
        std::fwrite(buffer, 1, length, stdout);
        std::fflush(stdout);
    }
}

void SetDebugPrintToConsole(bool enabled) {
    g_toConsole.store(enabled, std::memory_order_relaxed);
}

bool IsDebugPrintToConsole() {
    return g_toConsole.load(std::memory_order_relaxed);
}

}  // namespace hexar
