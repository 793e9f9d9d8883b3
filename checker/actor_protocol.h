// The lines between a check and a partner process of its own (actor.cpp runs it,
// partner_process.cpp drives it), defined once for both sides in the form of
// command_lines.h. docs/actors.md describes them, beside the partner tests' own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "command_lines.h"

enum class ActorCommand { Create, Share, Destroy, Flood, Stop, Listen, Leave, Exit };

using ActorCommandForm = CommandForm<ActorCommand>;

const ActorCommandForm& FormOf(ActorCommand command);

// The line for `command`; its fields must be as many as the form says.
std::string CommandLine(ActorCommand command, const std::vector<std::string>& fields = {});
// Reads a command line into `command` and its `fields`: empty on success, else what
// is wrong with it, naming the line.
std::string ParseCommand(const std::string& line, ActorCommand* command, std::vector<std::string>* fields);

extern const char* const AtLine;
extern const char* const RefusedLine;
extern const char* const SlowLine;
extern const char* const TookLinePrefix;
// The "took" line of a slowish call, as either side of a check sends it.
std::string TookLine(const char* call, DWORD ms);
extern const char* const HeardLinePrefix;
extern const char* const HeardShared;
extern const char* const HeardUnshared;
