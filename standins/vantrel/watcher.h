// The partner's thread: callbacks, if it has any, and its records kept in place.
#pragma once

#include <windows.h>

namespace vantrel {

// Started with a Partner, whose watcher's reference it releases when it ends.
DWORD WINAPI RunWatcher(void* parameter);

}  // namespace vantrel
