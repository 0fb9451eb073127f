#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hexar {

// What keeps the command line from starting a session: no qorvan:// link, a
// link that does not parse, or one without the action, user or token it
// needs. Nothing when a session can start.
std::optional<std::string> LaunchLinkProblem(const std::vector<std::string>& arguments);

// The short reminder of how a link looks, shown after the problem.
std::string LaunchLinkHint();

// Says what is wrong (in a box when there is a display, and on standard
// error), logs it at FATAL and ends the program with exit code 255. A typo is
// no crash: no crash report is written.
[[noreturn]] void EndWithLaunchLinkError(const std::string& problem);

}  // namespace hexar
