// qorvan-frame-check HOST_LOG CLIENT_LOG
//
// Says whether every picture the client presented is the one the host's
// encoder reconstructed: a line per picture that differs, then a summary.
// Exits 1 when a picture differs, otherwise 2 when a log cannot be read or
// holds lines that are not frame records, and 0 when neither happened.

#include <cstdio>
#include <string>

#include "frame_check.h"

namespace {

using namespace hexar::frame_check;

constexpr int kDiffers = 1;
constexpr int kUnreadable = 2;

std::optional<std::string> Read(const char* path) {
    std::string error;
    std::optional<std::string> text = ReadLogFile(path, error);
    if (!text) {
        std::fprintf(stderr, "qorvan-frame-check: cannot read %s: %s\n", path, error.c_str());
    }
    return text;
}

// Reports a log's unreadable lines on standard error; true when there were
// any (a line cut short at the end is only noted).
template <typename Log>
bool ReportBadLines(const char* path, const Log& log) {
    for (const BadLine& bad : log.badLines) {
        std::fprintf(stderr, "%s:%zu: %s\n", path, bad.line, bad.reason.c_str());
    }
    if (log.cutShortLine) {
        std::fprintf(stderr, "%s:%zu: the last line is cut short; left out\n", path,
                     *log.cutShortLine);
    }
    return !log.badLines.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST_LOG CLIENT_LOG\n", argv[0]);
        return kUnreadable;
    }
    const std::optional<std::string> hostText = Read(argv[1]);
    const std::optional<std::string> clientText = Read(argv[2]);
    if (!hostText || !clientText) {
        return kUnreadable;
    }
    const HostLog host = ParseHostLog(*hostText);
    const ClientLog client = ParseClientLog(*clientText);
    const bool hostBad = ReportBadLines(argv[1], host);
    const bool clientBad = ReportBadLines(argv[2], client);

    const Comparison comparison = CompareLogs(host, client);
    for (const PictureCheck& picture : comparison.pictures) {
        if (picture.verdict == Verdict::kDiffer) {
            std::printf("%s\n", DifferenceLine(picture).c_str());
        }
    }
    std::printf("%s\n", SummaryLine(comparison).c_str());
    if (comparison.notInHostLog > 0) {
        std::fprintf(stderr, "%zu presented pictures have no line in %s\n", comparison.notInHostLog,
                     argv[1]);
    }
    if (comparison.differ > 0) {
        return kDiffers;
    }
    return hostBad || clientBad ? kUnreadable : 0;
}
