#pragma once

#include <string>
#include <vector>

namespace hexar {

// The argument at `index` as it may be shown: the value of "-sa" (the client
// password) is hidden, and so is the token of a "qorvan://" link.
std::string RedactedArgument(const std::vector<std::string>& arguments, size_t index);

}  // namespace hexar
