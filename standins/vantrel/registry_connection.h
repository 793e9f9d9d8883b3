// This process's connection to a registry: its shared memory, its generation and its
// mutex, opened once for each registry name and kept while the process runs, so that
// a create that a full table refuses opens and closes nothing.
#pragma once

#include <windows.h>

#include "handle_owners.h"
#include "registry_layout.h"

namespace vantrel {

struct RegistryConnection {
    wchar_t registryName[MaxRegistryNameLength + 1];
    UniqueHandle mapping;
    UniqueView<VantrelRegistry> registry;
    UniqueHandle generationMapping;
    UniqueView<VantrelRegistryGeneration> generation;
    UniqueHandle mutex;
    // Creators take turns on it when only a few slots are left (partner_lifetime.cpp).
    UniqueHandle admission;
};

// The connection to the registry of that name, made on first use; null when its
// objects cannot be opened (a mapping of that name made smaller by someone else fails
// to map at our size), and then tried again on the next call.
const RegistryConnection* ConnectRegistry(const wchar_t* registryName);

}  // namespace vantrel
