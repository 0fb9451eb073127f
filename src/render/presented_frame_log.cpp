#include "render/presented_frame_log.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/logging.h"
#include "h264/picture_hash.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.Render");

// Lines are buffered: a write per frame must not cost the render thread a
// system call.
constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

PresentedFrameLog::~PresentedFrameLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool PresentedFrameLog::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        LOG_ERROR(gLogger, "Cannot write the frame log '%s': %s", path.c_str(),
                  std::strerror(errno));
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
    LOG_INFO(gLogger, "Writing the presented frames to '%s'", path.c_str());
    return true;
}

void PresentedFrameLog::Write(uint64_t sequence, double receivedAt, double decodedAt,
                              double presentedAt, std::optional<uint64_t> digest,
                              std::optional<uint32_t> inputRecords) {
    if (file_ != nullptr) {
        std::fprintf(file_, "%llu %.6f %.6f %.6f %s %s\n",
                     static_cast<unsigned long long>(sequence), receivedAt, decodedAt, presentedAt,
                     digest ? h264::PictureHashText(*digest).c_str() : "-",
                     inputRecords ? std::to_string(*inputRecords).c_str() : "-");
    }
}

}  // namespace hexar
