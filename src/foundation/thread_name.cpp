#include "foundation/thread_name.h"

#include <log4cplus/thread/threads.h>
#include <pthread.h>

#include <cstring>

namespace hexar {
namespace {

// The kernel's limit (TASK_COMM_LEN) including the terminating zero.
constexpr size_t kThreadNameBufferSize = 16;

}  // namespace

void SetThreadName(const char* name) {
    // pthread_setname_np rejects names that do not fit (ERANGE), so cut them.
    char buffer[kThreadNameBufferSize] = {};
    if (name != nullptr) {
        std::strncpy(buffer, name, kThreadNameBufferSize - 1);
    }
    pthread_setname_np(pthread_self(), buffer);
    // Log lines show the thread by this name too.
    log4cplus::thread::setCurrentThreadName(name != nullptr ? name : "");
}

std::string GetThreadName() {
    char buffer[kThreadNameBufferSize] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) {
        return {};
    }
    return buffer;
}

}  // namespace hexar
