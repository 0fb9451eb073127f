#pragma once

#include <string>

namespace hexar {

// Asks for a line on the terminal; `hidden` turns echo off (passwords).
// False when there is no terminal to ask on or the input ended.
bool PromptOnTerminal(const std::string& prompt, std::string& value, bool hidden);

}  // namespace hexar
