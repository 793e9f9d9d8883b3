// The channel of a child process to the checker that started it. Every role
// answers on it, never on standard output, which belongs to whatever the libraries
// under test print; a crash handler writes its last line there too.
#pragma once

#include <string>

#include "line_endpoint.h"

// From the value after "--channel"; false if that names no channel.
bool OpenCheckerChannel(const std::wstring& argument);
LineEndpoint& CheckerChannel();
