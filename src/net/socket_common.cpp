/*
 * Ignores SIGPIPE once per process so writes to a closed peer fail instead of ending the process,
 * and reports whether that worked.
 */
#include "net/socket_common.h"

#include <cerrno>
#include <csignal>

#include "foundation/logging.h"

namespace hexar {
namespace {

log::Logger logger("Cloud.Networking.Socket");

}  // namespace

SocketCommon::~SocketCommon() = default;

bool SocketCommon::PrepareProcessForSockets() {
    // The static is initialised only on the first call; later calls reuse its outcome without
    // calling sigaction again.
    static const int failure = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        // Keeps sigaction's errno, or 0 on success.
        return sigaction(SIGPIPE, &ignore, nullptr) == 0 ? 0 : errno;
    }();
    if (failure != 0) {
        LOG_ERROR(logger, "WSAStartup() failed: err=%d (0x%04x)\n", failure, failure);
        return false;
    }
    return true;
}

}  // namespace hexar
