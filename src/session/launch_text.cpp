#include "session/launch_text.h"

#include <cctype>

#include "session/web_uri.h"

namespace hexar {
namespace {

// The test is on the first three characters only. So "-SA", "-sa" and "-sax" all match, while "-s"
// and "sa" do not.
bool IsClientKeyOption(const std::string& argument) {
    return argument.size() >= 3 && argument[0] == '-' &&
           std::tolower(static_cast<unsigned char>(argument[1])) == 's' &&
           std::tolower(static_cast<unsigned char>(argument[2])) == 'a';
}

}  // namespace

std::string RedactedArgument(const std::vector<std::string>& arguments, size_t index) {
    // This checks the previous argument, not this one. With {"-sa", "secret"}, index 1 gives "***"
    // and index 0 gives "-sa". Index must be below arguments.size().
    if (index > 0 && IsClientKeyOption(arguments[index - 1])) {
        return "***";
    }
    const std::string& argument = arguments[index];
    return argument.rfind("qorvan://", 0) == 0 ? RedactedUriText(argument) : argument;
}

}  // namespace hexar
