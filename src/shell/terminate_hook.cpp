/*
 * Sends termination text to a message box, and falls back to standard error when the box cannot be
 * shown.
 */
#include "shell/terminate_hook.h"

#include <cstdio>

#include "foundation/termination.h"
#include "platform/message_box.h"

namespace hexar {
namespace {

void ShowTerminateText(const CloudAssertContext& context) {
    if (!platform::ShowErrorBox("Qorvan Client Terminate", context.text)) {
        std::fprintf(stderr, "%s\n", context.text.c_str());
    }
}

}  // namespace

void InstallTerminateHook() {
    SetTerminateHook(ShowTerminateText);
}

}  // namespace hexar
