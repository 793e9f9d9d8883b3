// This process's connection to a registry: its shared memory, its generation and its
// mutex, opened once for each registry name and kept while the process runs, so that
// a create that a full table refuses opens and closes nothing.
#pragma once

#include <windows.h>

#include "handle_owners.h"
#include "registry_layout.h"

namespace vantrel {

struct RegistryConnection {
    wchar_t registryName[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    UniqueHandle mapping;
    UniqueView<VantrelRegistry> registry;
    UniqueHandle generationMapping;
    UniqueView<VantrelRegistryGeneration> generation;
    UniqueHandle mutex;
    // Creators take turns on it when only a few slots are left (vantrel.cpp).
    UniqueHandle admission;
};

// A mutex held for one scope, when one is given and can be had within the time.
class MutexTurn {
public:
    MutexTurn(HANDLE mutex, DWORD timeoutMs) : mutex_(mutex)
    {
        if (mutex_ == nullptr) return;
        DWORD result = WaitForSingleObject(mutex_, timeoutMs);
        held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~MutexTurn()
    {
        if (held_) ReleaseMutex(mutex_);
    }
    MutexTurn(const MutexTurn&) = delete;
    MutexTurn& operator=(const MutexTurn&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

// The connection to the registry of that name, made on first use; null when its
// objects cannot be opened (a mapping of that name made smaller by someone else fails
// to map at our size), and then tried again on the next call.
const RegistryConnection* ConnectRegistry(const wchar_t* registryName);

}  // namespace vantrel
