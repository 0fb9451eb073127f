#pragma once

#include <optional>
#include <string>

#include "session/web_uri.h"

namespace hexar {

// What stops a session from starting with `uri`, in the words the fatal log
// line uses ("Missing username in url '...'", the link shown without its
// token); nothing when the link names a known action with what it needs.
std::optional<std::string> LaunchUriProblem(const WebUri& uri);

}  // namespace hexar
