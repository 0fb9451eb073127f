/*
 * Reads one line from standard input when it is a terminal. The prompt goes to standard error, and
 * hidden input is kept off the screen by turning echo off for that one read.
 */
#include "shell/terminal_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace hexar {

bool PromptOnTerminal(const std::string& prompt, std::string& value, bool hidden) {
    if (!isatty(STDIN_FILENO)) {
        return false;
    }
    std::fprintf(stderr, "%s: ", prompt.c_str());
    std::fflush(stderr);
    termios saved{};
    // Echo is only changed when the saved settings exist to restore it.
    const bool echoOff = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The unechoed Enter left the cursor on the prompt line.
        std::fprintf(stderr, "\n");
    }
    if (read) {
        value = line;
    }
    return read;
}

}  // namespace hexar
