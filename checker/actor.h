// The actor role: a partner in a process of its own, for the checks.
#pragma once

#include <string>

// Carries out the commands of actor_protocol.h that come on the checker's channel.
int RunActor(const std::wstring& folder);
