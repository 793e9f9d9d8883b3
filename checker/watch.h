// --watch: a partner of the installation that lists each texture it is told of and
// each withdrawal as it happens. Like the checks it loads the library only in a
// child process (the watch role), which tells this process what it hears.
#pragma once

#include <string>

// Lists what the partners of the installation in `folder` share and withdraw until
// Ctrl-C, a key pressed in the console or `seconds` (0: no limit), then sums up.
// The exit code: 0, or 2 when the library could not be loaded or the watch failed.
int Watch(const std::wstring& folder, double seconds, bool json);

// The child's side.
int RunWatchRole(const std::wstring& folder);
