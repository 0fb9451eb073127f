/*
 * Writes a crash report file when the process gets a fatal signal or when asked to, then logs
 * where the report went. Prepare gathers the executable path, program name, symbol table,
 * demangling buffer and warmed-up library calls once, and refreshes the UTC offset and report
 * directory on each call. InstallCrashHandler and WriteCrashReport both call Prepare first. The
 * handler and WriteCrashReport take the reporting right through AcquireReporting; WriteReport then
 * formats the header with the copying helpers into a ReportFile buffer and ends with
 * WriteBacktrace. The directory is shared through a double buffer published by an atomic index.
 */
#include "foundation/crash_report.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/logging.h"
#include "foundation/logging_setup.h"

// The signal handler runs in a process in an unknown state. Everything it needs
// is prepared beforehand (paths, the executable's symbol table, the demangling
// buffer, the unwinder); the report itself is formatted into stack buffers and
// written with open/write/close. Symbol lookup (dladdr), demangling and the
// final log line are not async-signal-safe; they come after the parts of the
// report that are, so a report is on disk even when one of them fails.

namespace hexar {

namespace {

// Sizes every path buffer, including the stack copies made in the handler; longer paths are cut
// short by CopyText.
constexpr size_t kPathCapacity = 4096;
constexpr size_t kNameCapacity = 256;
// Caps the backtrace; deeper stacks lose their outermost frames.
constexpr int kMaxFrames = 64;
// The size of the alternate stack the handler runs on, which also holds its path and frame
// buffers.
constexpr size_t kAlternateStackSize = 256 * 1024;
// The signals the handler is installed for and that it blocks while it runs.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const log::Logger kLogger("Cloud.Utility.CloudAssert");

// ---- text helpers that only touch the buffers they are given ----

size_t CopyText(char* out, size_t capacity, size_t used, const char* text) {
    // Appends text at `used` and keeps room for the terminator; text that does not fit is dropped.
    // Returns the new length, which callers chain into the next call.
    while (*text != '\0' && used + 1 < capacity) {
        out[used++] = *text++;
    }
    // The terminator is written even when nothing was copied, so the buffer is a valid string
    // after any call with a nonzero capacity.
    if (capacity > 0) {
        out[used < capacity ? used : capacity - 1] = '\0';
    }
    return used;
}

// Decimal (base 10) or hexadecimal (base 16) digits, at least minDigits of them.
size_t CopyNumber(char* out, size_t capacity, size_t used, unsigned long long value, unsigned base,
                  int minDigits = 1) {
    char digits[32];
    int count = 0;
    // Digits come out least significant first and are reversed below; do-while makes zero print as
    // "0".
    do {
        digits[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && count < int(sizeof(digits)));
    // Pads with leading zeros: month 3 with minDigits 2 becomes "03".
    while (count < minDigits && count < int(sizeof(digits))) {
        digits[count++] = '0';
    }
    char reversed[33];
    for (int i = 0; i < count; ++i) {
        reversed[i] = digits[count - 1 - i];
    }
    reversed[count] = '\0';
    return CopyText(out, capacity, used, reversed);
}

size_t CopySigned(char* out, size_t capacity, size_t used, long long value) {
    if (value < 0) {
        used = CopyText(out, capacity, used, "-");
        // Negated in unsigned arithmetic so the most negative long long still prints: -5 gives "-"
        // and then "5".
        return CopyNumber(out, capacity, used, 0ULL - static_cast<unsigned long long>(value), 10);
    }
    return CopyNumber(out, capacity, used, static_cast<unsigned long long>(value), 10);
}

bool EndsWithExeIgnoringCase(const char* name, size_t length) {
    if (length < 4) {
        return false;
    }
    const char* tail = name + length - 4;
    // OR with 0x20 folds ASCII upper case to lower case, so ".EXE" and ".exe" both match.
    return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' &&
           (tail[3] | 0x20) == 'e';
}

// The file name of `path` without a trailing ".exe".
size_t CopyProgramName(char* out, size_t capacity, const char* path, size_t length) {
    // Scans back to the last '/' or '\\', so "/bin/tool.EXE" yields "tool".
    size_t start = length;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') {
        --start;
    }
    size_t end = length;
    if (EndsWithExeIgnoringCase(path + start, end - start)) {
        end -= 4;
    }
    size_t used = 0;
    for (size_t i = start; i < end && used + 1 < capacity; ++i) {
        out[used++] = path[i];
    }
    // Unlike CopyText, this writes the terminator unconditionally, so capacity must be at least 1.
    out[used] = '\0';
    return used;
}

struct CivilTime {
    int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm);
// localtime_r may take locks, so the handler converts by itself.
CivilTime CivilFromSeconds(long long seconds) {
    // C++ division truncates toward zero, so a negative remainder is moved into the previous day:
    // -1 second gives days -1 and rest 86399, which is 23:59:59.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    // Eras are blocks of 146097 days, or 400 Gregorian years; the adjustment for negative days
    // makes the division round down.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime time{};
    time.day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // monthIndex counts from March, so 0 to 9 map to March through December and 10 to 11 map to
    // January and February. This is why the year below is incremented for months 1 and 2.
    time.month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    time.year = int(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = int(rest / 3600);
    time.minute = int(rest / 60 % 60);
    time.second = int(rest % 60);
    return time;
}

// "<program>_YYYYMMDDhhmmss_<pid>.crash"
size_t FormatReportName(char* out, size_t capacity, const char* program, const CivilTime& time,
                        long processId) {
    size_t used = CopyText(out, capacity, 0, program);
    used = CopyText(out, capacity, used, "_");
    used = CopyNumber(out, capacity, used, unsigned(time.year), 10, 4);
    used = CopyNumber(out, capacity, used, unsigned(time.month), 10, 2);
    used = CopyNumber(out, capacity, used, unsigned(time.day), 10, 2);
    used = CopyNumber(out, capacity, used, unsigned(time.hour), 10, 2);
    used = CopyNumber(out, capacity, used, unsigned(time.minute), 10, 2);
    used = CopyNumber(out, capacity, used, unsigned(time.second), 10, 2);
    used = CopyText(out, capacity, used, "_");
    used = CopySigned(out, capacity, used, processId);
    return CopyText(out, capacity, used, ".crash");
}

// mkdir -p on a stack copy of `path`.
void CreateDirectoriesQuietly(const char* path) {
    // Works on a copy so each '/' can briefly become a terminator. Starting at index 1 keeps a
    // leading '/' from giving an empty name. mkdir errors, including an existing directory, are
    // ignored, and the last mkdir creates the final component.
    char partial[kPathCapacity];
    size_t length = CopyText(partial, sizeof(partial), 0, path);
    for (size_t i = 1; i < length; ++i) {
        if (partial[i] == '/') {
            partial[i] = '\0';
            ::mkdir(partial, 0700);
            partial[i] = '/';
        }
    }
    ::mkdir(partial, 0700);
}

// ---- state prepared before any crash ----

struct ExecutableSymbols {
    // Points into the mapping of the executable file. It stays null when no usable .symtab was
    // found, and lookups then fall back to dladdr.
    const Elf64_Sym* symbols = nullptr;
    size_t count = 0;
    const char* names = nullptr;
    size_t namesSize = 0;
    // The load address that symbol values are relative to; segments hold the main program's
    // PT_LOAD ranges as run-time addresses, at most 16 of them.
    uintptr_t loadBias = 0;
    struct Range {
        uintptr_t begin, end;
    } segments[16] = {};
    int segmentCount = 0;
};

struct Prepared {
    char executablePath[kPathCapacity] = {};
    char programName[kNameCapacity] = {};
    ExecutableSymbols symbols;
    char* demangleBuffer = nullptr;
    size_t demangleSize = 0;
    // Atomic because Prepare can refresh it on one thread while the handler reads it on another.
    std::atomic<long> utcOffsetSeconds{0};
};

Prepared g_prepared;
std::once_flag g_prepareOnce;

// Two buffers so the handler never reads one that is being rewritten.
char g_directories[2][kPathCapacity];
// Stays -1 until a directory is set, then holds the index of the buffer with the current one. It
// is stored with release so a reader's acquire load sees the finished text.
std::atomic<int> g_directoryIndex{-1};
std::mutex g_directoryMutex;

// Thread id of the report being written, 0 when none.
std::atomic<long> g_reportingThread{0};

// The kernel thread id, read through a raw syscall; AcquireReporting compares it and the report
// prints it.
long CurrentThreadId() {
    return long(::syscall(SYS_gettid));
}

// localtime_r runs here, outside any handler. The handler only adds the stored offset, so a change
// of offset is seen only after the next Prepare.
void RefreshUtcOffset() {
    const time_t now = ::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) {
        g_prepared.utcOffsetSeconds.store(local.tm_gmtoff);
    }
}

// Returns 1 to stop dl_iterate_phdr after the first object. Each PT_LOAD range is stored with the
// load bias added.
int CollectMainProgramSegments(dl_phdr_info* info, size_t, void* data) {
    auto* symbols = static_cast<ExecutableSymbols*>(data);
    // The first object reported is the main program.
    symbols->loadBias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && symbols->segmentCount < 16; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
            symbols->segments[symbols->segmentCount++] = {begin, begin + header.p_memsz};
        }
    }
    return 1;
}

// Maps the executable's full symbol table (.symtab): the dynamic table only
// holds exported names, but a backtrace needs the program's own functions too.
void LoadExecutableSymbols(const char* path, ExecutableSymbols& symbols) {
    ::dl_iterate_phdr(CollectMainProgramSegments, &symbols);
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    struct stat status {};
    // A file too short for an ELF header is left alone, as is one that cannot be opened or mapped;
    // the symbols then stay empty.
    if (::fstat(descriptor, &status) != 0 || size_t(status.st_size) < sizeof(Elf64_Ehdr)) {
        ::close(descriptor);
        return;
    }
    const size_t size = size_t(status.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED) {
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(mapping);
    const auto* header = static_cast<const Elf64_Ehdr*>(mapping);
    // Checks the magic, the 64-bit class, the section header size, and that the whole section
    // header table lies inside the file, all before any section header is read.
    const bool valid = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
                       header->e_ident[EI_CLASS] == ELFCLASS64 &&
                       header->e_shentsize == sizeof(Elf64_Shdr) && header->e_shoff < size &&
                       header->e_shnum <= (size - header->e_shoff) / sizeof(Elf64_Shdr);
    if (valid) {
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
        for (int i = 0; i < header->e_shnum; ++i) {
            const Elf64_Shdr& table = sections[i];
            // Only a SYMTAB whose linked string table index is in range is used, and the first
            // such table wins.
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum) {
                continue;
            }
            const Elf64_Shdr& strings = sections[table.sh_link];
            // A table or string section reaching past the end of the file ends the search, and the
            // mapping is released below.
            if (table.sh_offset > size || table.sh_size > size - table.sh_offset ||
                strings.sh_offset > size || strings.sh_size > size - strings.sh_offset) {
                break;
            }
            symbols.symbols = reinterpret_cast<const Elf64_Sym*>(bytes + table.sh_offset);
            symbols.count = table.sh_size / sizeof(Elf64_Sym);
            symbols.names = reinterpret_cast<const char*>(bytes + strings.sh_offset);
            symbols.namesSize = strings.sh_size;
            return;  // the mapping stays for the life of the process
        }
    }
    ::munmap(mapping, size);
}

bool InMainProgram(uintptr_t address) {
    const ExecutableSymbols& symbols = g_prepared.symbols;
    for (int i = 0; i < symbols.segmentCount; ++i) {
        if (address >= symbols.segments[i].begin && address < symbols.segments[i].end) {
            return true;
        }
    }
    return false;
}

// The function symbol of the executable holding `address`, with its start.
const char* FindExecutableSymbol(uintptr_t address, uintptr_t* start) {
    const ExecutableSymbols& symbols = g_prepared.symbols;
    // Addresses outside the main program's segments are left to dladdr in WriteBacktrace.
    if (symbols.symbols == nullptr || !InMainProgram(address)) {
        return nullptr;
    }
    const uintptr_t relative = address - symbols.loadBias;
    // A linear scan over every symbol that needs no sorting beforehand and allocates nothing.
    for (size_t i = 0; i < symbols.count; ++i) {
        const Elf64_Sym& symbol = symbols.symbols[i];
        // Only defined function symbols whose name offset lies inside the string table are
        // considered.
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_name >= symbols.namesSize) {
            continue;
        }
        // A symbol with no size matches only its exact start. With st_value 0x1000 and st_size
        // 0x40, a relative address of 0x1010 matches, and start becomes loadBias plus 0x1000.
        const uintptr_t size = symbol.st_size != 0 ? symbol.st_size : 1;
        if (relative >= symbol.st_value && relative - symbol.st_value < size) {
            *start = symbols.loadBias + symbol.st_value;
            return symbols.names + symbol.st_name;
        }
    }
    return nullptr;
}

const char* Demangle(const char* name) {
    // Only names starting with "_Z" are mangled C++ names. Any other name, or a missing buffer, is
    // returned unchanged.
    if (name[0] != '_' || name[1] != 'Z' || g_prepared.demangleBuffer == nullptr) {
        return name;
    }
    int status = 0;
    size_t size = g_prepared.demangleSize;
    char* result = abi::__cxa_demangle(name, g_prepared.demangleBuffer, &size, &status);
    // On any failure the mangled name is printed as it is.
    if (result == nullptr || status != 0) {
        return name;
    }
    // A longer name made it grow the buffer (and free the old one).
    if (result != g_prepared.demangleBuffer) {
        g_prepared.demangleBuffer = result;
        g_prepared.demangleSize = size;
    }
    return result;
}

void Prepare() {
    std::call_once(g_prepareOnce, [] {
        // readlink does not terminate the text, hence one byte less capacity and the explicit
        // terminator below. On failure the name "program" is used.
        const ssize_t length = ::readlink("/proc/self/exe", g_prepared.executablePath,
                                          sizeof(g_prepared.executablePath) - 1);
        if (length > 0) {
            g_prepared.executablePath[length] = '\0';
        } else {
            CopyText(g_prepared.executablePath, kPathCapacity, 0, "program");
        }
        CopyProgramName(g_prepared.programName, sizeof(g_prepared.programName),
                        g_prepared.executablePath, std::strlen(g_prepared.executablePath));
        LoadExecutableSymbols(g_prepared.executablePath, g_prepared.symbols);

        g_prepared.demangleSize = 4096;
        g_prepared.demangleBuffer = static_cast<char*>(std::malloc(g_prepared.demangleSize));
        // Resolve the lazily bound functions now: the first backtrace() loads
        // libgcc_s, which must not happen inside a crashed process.
        void* frames[4];
        ::backtrace(frames, 4);
        Dl_info info{};
        ::dladdr(reinterpret_cast<void*>(&Prepare), &info);
        // Demangles a sample name once so the demangler's code is bound before any crash.
        Demangle("_ZN5hexar7PrepareEv");
    });
    // This runs outside call_once, so every call refreshes the offset. A default directory is set
    // only while none has been set.
    RefreshUtcOffset();
    if (g_directoryIndex.load() < 0) {
        SetCrashReportDirectory(DefaultLogDirectory());
    }
}

// ---- writing a report ----

struct SignalDetails {
    int number;
    int code;
    void* address;
    uintptr_t instruction;  // where the signal interrupted the thread
};

// Reads the program counter from the signal context on x86-64 and AArch64. It returns 0 elsewhere
// or without a context, and every frame is then looked up one byte back.
uintptr_t InterruptedInstruction(const void* context) {
    if (context == nullptr) {
        return 0;
    }
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return uintptr_t(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(machine->pc);
#else
    (void)machine;
    return 0;
#endif
}

const char* SignalName(int number) {
    switch (number) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

const char* SignalCodeName(int number, int code) {
    // SI_USER and SI_TKILL mean the signal was sent rather than raised by a fault, for any signal
    // number, so they are checked first. Other negative codes get no name.
    if (code == SI_USER) {
        return "SI_USER";
    }
    if (code == SI_TKILL) {
        return "SI_TKILL";
    }
    if (code < 0) {
        // An empty name tells WriteReport to leave out the parenthesised code name.
        return "";
    }
    switch (number) {
        case SIGSEGV:
            return code == SEGV_MAPERR ? "SEGV_MAPERR" : code == SEGV_ACCERR ? "SEGV_ACCERR" : "";
        case SIGBUS:
            return code == BUS_ADRALN ? "BUS_ADRALN" : code == BUS_ADRERR ? "BUS_ADRERR" : "";
        case SIGFPE:
            return code == FPE_INTDIV ? "FPE_INTDIV" : code == FPE_FLTDIV ? "FPE_FLTDIV" : "";
        case SIGILL:
            return code == ILL_ILLOPC ? "ILL_ILLOPC" : "";
        default:
            return "";
    }
}

// Buffered writes to the report file.
class ReportFile {
public:
    explicit ReportFile(int descriptor) : descriptor_(descriptor) {}

    // Flushes only when the 1024-byte buffer is full, so a short report reaches the disk in few
    // write calls.
    void Text(const char* text) {
        while (*text != '\0') {
            if (used_ == sizeof(buffer_)) {
                Flush();
            }
            buffer_[used_++] = *text++;
        }
    }
    void Hex(unsigned long long value, int minDigits) {
        char digits[24];
        CopyText(digits, sizeof(digits), 0, "0x");
        // Digits start after the "0x" prefix, at offset 2.
        CopyNumber(digits, sizeof(digits), 2, value, 16, minDigits);
        Text(digits);
    }
    void Decimal(long long value) {
        char digits[24];
        CopySigned(digits, sizeof(digits), 0, value);
        Text(digits);
    }
    // Retries interrupted writes and loops over short ones; a zero-length or failed write ends the
    // attempt. The buffer is emptied either way and failed_ stays set, so the last Flush reports
    // any lost bytes.
    bool Flush() {
        size_t written = 0;
        while (written < used_) {
            const ssize_t result = ::write(descriptor_, buffer_ + written, used_ - written);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result <= 0) {
                failed_ = true;
                break;
            }
            written += size_t(result);
        }
        used_ = 0;
        return !failed_;
    }

private:
    int descriptor_;
    char buffer_[1024];
    size_t used_ = 0;
    bool failed_ = false;
};

// `faultAddress` is the instruction that faulted (0 when none): unlike the
// return addresses of the other frames it is looked up as it is.
void WriteBacktrace(ReportFile& file, uintptr_t faultAddress) {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    file.Text("Backtrace:\n");
    for (int i = 0; i < count; ++i) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        // Return addresses point after the call; look up the call itself.
        const uintptr_t lookup = address > 0 && address != faultAddress ? address - 1 : address;
        file.Text("#");
        file.Decimal(i);
        file.Text(" ");
        file.Hex(address, 16);
        file.Flush();  // the address is on disk before the lookups below run

        uintptr_t start = 0;
        // The executable's own table is tried first because it also holds non-exported functions.
        // dladdr supplies exported names and the object file for shared libraries.
        const char* name = FindExecutableSymbol(lookup, &start);
        Dl_info info{};
        const bool found = ::dladdr(reinterpret_cast<void*>(lookup), &info) != 0;
        if (name == nullptr && found && info.dli_sname != nullptr) {
            name = info.dli_sname;
            start = reinterpret_cast<uintptr_t>(info.dli_saddr);
        }
        if (name != nullptr) {
            file.Text(" ");
            file.Text(Demangle(name));
            file.Text("+");
            file.Hex(address - start, 1);
        }
        if (found && info.dli_fname != nullptr) {
            file.Text(" (");
            file.Text(info.dli_fname);
            file.Text(")");
        }
        file.Text("\n");
    }
}

// Writes the report into the report directory; `path` receives the file name
// tried. `signal` is null for a report without a signal.
bool WriteReport(const char* reason, const SignalDetails* signal, char* path, size_t pathCapacity) {
    // The acquire load pairs with the release store in SetCrashReportDirectory, so the chosen
    // buffer holds complete text. With no directory, the report gets a relative name in the
    // working directory.
    const int index = g_directoryIndex.load(std::memory_order_acquire);
    const char* directory = index >= 0 ? g_directories[index] : "";
    if (directory[0] != '\0') {
        CreateDirectoriesQuietly(directory);
    }
    const long long now = ::time(nullptr);
    // Local time is UTC plus the offset stored by RefreshUtcOffset, so localtime_r is not called
    // here.
    const CivilTime localTime = CivilFromSeconds(now + g_prepared.utcOffsetSeconds.load());
    size_t used = 0;
    if (directory[0] != '\0') {
        used = CopyText(path, pathCapacity, 0, directory);
        used = CopyText(path, pathCapacity, used, "/");
    }
    char name[kNameCapacity + 64];
    FormatReportName(name, sizeof(name), g_prepared.programName, localTime, long(::getpid()));
    CopyText(path, pathCapacity, used, name);

    // O_TRUNC replaces a file with the same name. Since the name holds the second and the process
    // id, a clash needs two reports from one process within one second.
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    ReportFile file(descriptor);
    file.Text("Crash report\nProgram: ");
    file.Text(g_prepared.executablePath);
    file.Text("\nVersion: " QORVAN_VERSION "\nProcess: ");
    file.Decimal(::getpid());
    file.Text("\nTime: ");
    char time[32];
    size_t timeUsed = CopyNumber(time, sizeof(time), 0, unsigned(localTime.year), 10, 4);
    timeUsed = CopyText(time, sizeof(time), timeUsed, "-");
    timeUsed = CopyNumber(time, sizeof(time), timeUsed, unsigned(localTime.month), 10, 2);
    timeUsed = CopyText(time, sizeof(time), timeUsed, "-");
    timeUsed = CopyNumber(time, sizeof(time), timeUsed, unsigned(localTime.day), 10, 2);
    timeUsed = CopyText(time, sizeof(time), timeUsed, " ");
    timeUsed = CopyNumber(time, sizeof(time), timeUsed, unsigned(localTime.hour), 10, 2);
    timeUsed = CopyText(time, sizeof(time), timeUsed, ":");
    timeUsed = CopyNumber(time, sizeof(time), timeUsed, unsigned(localTime.minute), 10, 2);
    timeUsed = CopyText(time, sizeof(time), timeUsed, ":");
    CopyNumber(time, sizeof(time), timeUsed, unsigned(localTime.second), 10, 2);
    file.Text(time);
    file.Text("\nReason: ");
    if (signal != nullptr) {
        file.Text("signal ");
        file.Text(SignalName(signal->number));
        file.Text(" (");
        file.Decimal(signal->number);
        file.Text(")\nSignal code: ");
        file.Decimal(signal->code);
        const char* codeName = SignalCodeName(signal->number, signal->code);
        if (codeName[0] != '\0') {
            file.Text(" (");
            file.Text(codeName);
            file.Text(")");
        }
        file.Text("\nAddress: ");
        file.Hex(reinterpret_cast<uintptr_t>(signal->address), 16);
    } else {
        file.Text(reason != nullptr ? reason : "");
    }
    // PR_GET_NAME writes at most 16 bytes including the terminator, so the 17th byte stays zero.
    char threadName[17] = {};
    ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
    file.Text("\nThread: ");
    file.Text(threadName);
    file.Text(" (id ");
    file.Decimal(CurrentThreadId());
    file.Text(")\n");
    // The header is on disk before the backtrace, whose lookups are not async-signal-safe.
    file.Flush();
    WriteBacktrace(file, signal != nullptr ? signal->instruction : 0);
    const bool written = file.Flush();
    // Reports success only when every write and the close succeeded; path holds the attempted name
    // either way.
    return ::close(descriptor) == 0 && written;
}

// Takes the right to write a report. False when this thread is already writing
// one (a crash inside the report): the caller must not try again.
bool AcquireReporting() {
    const long self = CurrentThreadId();
    for (int attempt = 0;; ++attempt) {
        long expected = 0;
        if (g_reportingThread.compare_exchange_strong(expected, self)) {
            return true;
        }
        if (expected == self) {
            return false;
        }
        // Another thread is writing; it ends the process when done. Give it
        // up to 30 s, then go ahead anyway.
        if (attempt >= 3000) {
            // 3000 attempts of 10 ms each make up the 30 seconds.
            return true;
        }
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Only WriteCrashReport releases the right. The handler keeps it, because raising the signal ends
// the process.
void ReleaseReporting() {
    g_reportingThread.store(0);
}

void CrashSignalHandler(int number, siginfo_t* info, void* context) {
    // Restored before raise so the calls made here leave the interrupted code's errno unchanged.
    const int savedErrno = errno;
    // A false result means a crash inside this thread's own report, so no second report is tried
    // and the signal is raised at once.
    if (AcquireReporting()) {
        const SignalDetails details{number, info != nullptr ? info->si_code : 0,
                                    info != nullptr ? info->si_addr : nullptr,
                                    InterruptedInstruction(context)};
        char path[kPathCapacity];
        path[0] = '\0';
        const bool written = WriteReport(nullptr, &details, path, sizeof(path));
        // The log line is written only once logging is set up, and it is flushed because the
        // process ends right after.
        if (log::IsInitialized()) {
            if (written) {
                LOG_FATAL(kLogger, "Exception 0x%x happened. Dump file: %s.", unsigned(number),
                          path);
            } else {
                LOG_FATAL(kLogger, "Exception 0x%x happened. Failed to write dump file %s.",
                          unsigned(number), path);
            }
            FlushLogging();
        }
    }
    // SA_RESETHAND restored the default action. The signal stays blocked until
    // the handler returns, then it ends the process and the exit status shows it.
    errno = savedErrno;
    ::raise(number);
}

}  // namespace

std::string CrashReportFileName(std::string_view executablePath, const std::tm& localTime,
                                long processId) {
    char program[kNameCapacity];
    CopyProgramName(program, sizeof(program), executablePath.data(), executablePath.size());
    // std::tm counts years from 1900 and months from 0, while CivilTime holds calendar values, so
    // tm_mon 0 becomes month 1.
    const CivilTime time{localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
                         localTime.tm_hour,        localTime.tm_min,     localTime.tm_sec};
    char name[kNameCapacity + 64];
    FormatReportName(name, sizeof(name), program, time, processId);
    return name;
}

void SetCrashReportDirectory(const std::string& directory) {
    std::lock_guard lock(g_directoryMutex);
    // Writes into the buffer that is not currently published, then switches the index; the first
    // call, with index -1, writes buffer 0. The mutex orders setters and GetCrashReportDirectory,
    // not the handler.
    const int next = g_directoryIndex.load() == 0 ? 1 : 0;
    CopyText(g_directories[next], kPathCapacity, 0, directory.c_str());
    g_directoryIndex.store(next, std::memory_order_release);
}

std::string GetCrashReportDirectory() {
    std::lock_guard lock(g_directoryMutex);
    const int index = g_directoryIndex.load();
    // With no directory set, this returns the default without storing it.
    return index >= 0 ? std::string(g_directories[index]) : DefaultLogDirectory();
}

void InstallCrashHandler() {
    // Prepare runs on every call, outside call_once, so each call also refreshes the UTC offset.
    Prepare();
    static std::once_flag installOnce;
    std::call_once(installOnce, [] {
        // Stack overflows are reported too: the handler runs on its own stack.
        // Keep a larger one somebody else (a sanitizer) has already set up.
        stack_t current{};
        // A new alternate stack is mapped only when none is set, it is disabled, or it is smaller
        // than kAlternateStackSize. If mmap fails, the handler runs on the interrupted stack.
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0 ||
            current.ss_size < kAlternateStackSize) {
            void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory != MAP_FAILED) {
                stack_t alternate{};
                alternate.ss_sp = memory;
                alternate.ss_size = kAlternateStackSize;
                ::sigaltstack(&alternate, nullptr);
            }
        }
        struct sigaction action {};
        action.sa_sigaction = CrashSignalHandler;
        // SA_SIGINFO passes the siginfo and context, SA_ONSTACK selects the alternate stack, and
        // SA_RESETHAND restores the default action on entry.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        // A second fault inside the handler then ends the process at once.
        sigemptyset(&action.sa_mask);
        // Every crash signal is blocked while the handler runs, not only the one being handled.
        for (int number : kCrashSignals) {
            sigaddset(&action.sa_mask, number);
        }
        for (int number : kCrashSignals) {
            ::sigaction(number, &action, nullptr);
        }
    });
}

std::string WriteCrashReport(const char* reason) {
    Prepare();
    // Returns an empty string when this thread is already writing a report, as when called from
    // inside one.
    if (!AcquireReporting()) {
        return {};
    }
    char path[kPathCapacity];
    path[0] = '\0';
    const bool written = WriteReport(reason, nullptr, path, sizeof(path));
    // Released afterwards so later reports, from this thread or others, can be written.
    ReleaseReporting();
    return written ? std::string(path) : std::string();
}

}  // namespace hexar
