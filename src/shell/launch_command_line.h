#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hexar {

class WebUri;

// The launch link: the first argument that starts with "qorvan://".
std::optional<std::string> FindLaunchLink(const std::vector<std::string>& arguments);

// Full screen unless "-w" was given without "-f".
bool WantsWindowed(const std::vector<std::string>& arguments);

// "QorvanClient - <user>@<game>" followed by " [<second path segment without
// a leading "run">]" when the link has a second segment.
std::string MakeWindowTitle(const WebUri& uri, const std::string& userName,
                            const std::string& gameId);

// What "--help" prints.
std::string UsageText();

}  // namespace hexar
