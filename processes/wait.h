// Waiting as a program's main thread does: alertable, dispatching window messages.
#pragma once

#include <windows.h>

#include <functional>

// Set whenever a child's line or output arrives; others may set it too, so that
// one wait watches lines and anything else.
HANDLE WakeEvent();

// Waits until `done` holds or `timeoutMs` has passed; true if `done` held. The wait
// is alertable and dispatches window messages, so code that calls back on this
// thread through an APC or a message gets the chance to.
bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done);
