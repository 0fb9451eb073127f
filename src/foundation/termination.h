#pragma once

#include <cstdarg>
#include <string>

// Controlled ends of the process:
//   CloudTerminate("fmt", ...)  unrecoverable: the terminate hook shows the text,
//                               a FATAL line is logged, a crash report is written,
//                               exit code -1 (255).
//   CloudExit("fmt", ...)       quiet end after something the user has seen:
//                               a WARN line, exit code 0.
// Pass "" for no message.

namespace hexar {

struct CloudAssertContext {
    enum class Type { Warning = 0, Terminate = 1, Assert = 2 };

    Type type = Type::Warning;
    std::string message;      // the expanded format, at most 2048 characters
    std::string programName;  // the executable's file name
    std::string sourceFile;   // the caller's source file name
    int line = 0;
    std::string text;  // the user-facing text

    static CloudAssertContext Build(Type type, const char* sourcePath, int line, const char* format,
                                    va_list args) __attribute__((format(printf, 4, 0)));
    void Log() const;
};

using TerminateHook = void (*)(const CloudAssertContext&);

// Installed by the application before its start-up code runs.
void SetTerminateHook(TerminateHook hook);
TerminateHook GetTerminateHook();

[[noreturn]] void CloudTerminateAt(const char* sourcePath, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void CloudExitAt(const char* sourcePath, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace hexar

#define CloudTerminate(...) ::hexar::CloudTerminateAt(__FILE__, __LINE__, __VA_ARGS__)
#define CloudExit(...) ::hexar::CloudExitAt(__FILE__, __LINE__, __VA_ARGS__)
