// The roles this program plays in its own child processes. Each answers on the
// channel its parent named, never on standard output, which belongs to whatever
// the libraries under test print.
#pragma once

#include <string>

#include "check_table.h"
#include "line_endpoint.h"

// Runs one check and sends "result <pass|fail|skipped> <platform|-> <detail>",
// "platform" when the platform, not the library, made it stand aside.
int RunCheck(const CheckRow& check, const std::wstring& folder, const std::wstring& otherChecker,
             LineEndpoint& channel);
// Loads both libraries and binds their exports; sends "loaded", with a message if one failed.
int RunLoad(const std::wstring& folder, LineEndpoint& channel);
// An announcer for the checks (actor.cpp).
int RunActor(const std::wstring& folder, LineEndpoint& channel);
