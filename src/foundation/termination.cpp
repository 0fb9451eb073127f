/*
 * Builds the report for a controlled process end and carries it out. CloudAssertContext::Build
 * formats the caller's message, caps it at 2048 code points, and fills both the user-facing text
 * and the fields LogLine joins into a log line. CloudTerminateAt shows the text through the
 * installed hook or on standard error, logs it at FATAL, writes a crash report and exits with 255.
 * CloudExitAt only logs a WARN line and exits with 0. The hook sits in an atomic, so any thread
 * can install or read it.
 */
#include "foundation/termination.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "foundation/crash_report.h"
#include "foundation/logging.h"
#include "foundation/process_exit.h"
#include "foundation/text_format.h"

namespace hexar {

namespace {

constexpr size_t kMaxMessageCharacters = 2048;

const log::Logger kLogger("Cloud.Utility.CloudAssert");

std::atomic<TerminateHook> g_terminateHook{nullptr};

// Cuts UTF-8 text after `maxCharacters` code points, never inside one.
void CutToCharacters(std::string& text, size_t maxCharacters) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // characters counts the code points started before this byte, and the short-circuit keeps
        // continuation bytes from counting. For example, with a maximum of 2 and "aéb" (61 C3 A9
        // 62), the cut falls at byte 3, keeping "aé".
        if (startsCharacter && characters++ == maxCharacters) {
            text.resize(i);
            return;
        }
    }
}

std::string ExecutablePath() {
    char path[4096];
    // readlink writes no terminating zero, so the returned length alone delimits the path; on
    // failure the program name is left empty.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// Without an application hook the text goes to standard error.
void WriteTextToStandardError(const CloudAssertContext& context) {
    const std::string text = context.text + "\n";
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        // Short writes continue from where they stopped; a failed or zero-byte write ends the
        // attempt without retrying.
        if (result <= 0) {
            break;
        }
        written += size_t(result);
    }
}

std::string LogLine(const CloudAssertContext& context) {
    // Indexed by Type's values 0 to 2, so this order must match the enum; kLevels below has the
    // same dependency.
    static const char* const kTypeWords[] = {"Warning", "Terminate", "Assert"};
    std::string line = "[" + context.sourceFile + ":" + std::to_string(context.line) + "] " +
                       kTypeWords[int(context.type)];
    if (!context.message.empty()) {
        line += " : " + context.message;
    }
    return line;
}

}  // namespace

CloudAssertContext CloudAssertContext::Build(Type type, const char* sourcePath, int line,
                                             const char* format, va_list args) {
    CloudAssertContext context;
    context.type = type;
    if (format != nullptr) {
        context.message = FormatStringV(format, args);
        CutToCharacters(context.message, kMaxMessageCharacters);
    }
    context.programName = std::string(FileNameOf(ExecutablePath()));
    context.sourceFile = std::string(FileNameOf(sourcePath != nullptr ? sourcePath : ""));
    context.line = line;
    context.text = "Assertion failed!\n\nProgram: " + context.programName +
                   "\nFile: " + context.sourceFile + "\nLine: " + std::to_string(line);
    if (!context.message.empty()) {
        context.text += "\n\nMessage: " + context.message;
    }
    return context;
}

void CloudAssertContext::Log() const {
    static const log::Level kLevels[] = {log::Warn, log::Fatal, log::Error};
    HEXAR_LOG(kLogger, kLevels[int(type)], "%s", LogLine(*this).c_str());
}

void SetTerminateHook(TerminateHook hook) {
    g_terminateHook.store(hook);
}

TerminateHook GetTerminateHook() {
    return g_terminateHook.load();
}

void CloudTerminateAt(const char* sourcePath, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const CloudAssertContext context = CloudAssertContext::Build(
        CloudAssertContext::Type::Terminate, sourcePath, line, format, args);
    va_end(args);
    const TerminateHook hook = GetTerminateHook();
    (hook != nullptr ? hook : WriteTextToStandardError)(context);
    context.Log();
    // For example, "CloudTerminate [main.cpp:42] Terminate : message".
    WriteCrashReport(("CloudTerminate " + LogLine(context)).c_str());
    ExitAtOnce(-1);  // exit status 255
}

void CloudExitAt(const char* sourcePath, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const CloudAssertContext context = CloudAssertContext::Build(CloudAssertContext::Type::Warning,
                                                                 sourcePath, line, format, args);
    va_end(args);
    context.Log();
    ExitAtOnce(0);
}

}  // namespace hexar
