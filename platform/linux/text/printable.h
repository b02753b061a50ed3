// Text from outside (the environment, a file's name) as a line on standard error may show it:
// a newline or an escape in it must not start a line of its own or steer the terminal.
#pragma once

#include <string>

// Printable ASCII only, each other byte shown as '?', and cut after 120 characters, since the
// environment is anyone's to fill.
std::string Printable(const std::string& value);

// The text with each control character shown as '?'; the rest, UTF-8 included, as it is.
std::string WithoutControls(const std::string& text);
