#pragma once

#include <string>
#include <string_view>

namespace hexar {

// Text that came from outside (a lobby's or launcher's answer, a server's
// text, a part of the launch link) made safe to write to a log line, the
// terminal or a message box: it can neither start a line of its own nor send
// control sequences to a terminal.
//
//  - control characters are written visibly: \t \n \r by those names, the
//    other C0 characters and DEL as \xHH ("\x1b"), the C1 characters as
//    \uHHHH ("\u009b"), so a line break in the text cannot forge a log line;
//  - each malformed piece of UTF-8 becomes U+FFFD;
//  - everything else, valid UTF-8 and backslashes included, is kept.
//
// The result is for reading, not for reversing: a backslash in the text is
// not doubled.
std::string PrintableText(std::string_view text);

}  // namespace hexar
