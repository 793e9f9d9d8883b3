/*
 * Opens the kernel objects of a named registry and caches them by name for the process.
 * ConnectRegistry searches the cache under one lock and on a miss lets Open create or open two
 * shared mappings and two mutexes; a connection is stored only when it has them all. Entries are
 * not removed here, so a returned pointer stays usable after the lock is released.
 */
#include "registry_connection.h"

#include <wchar.h>

#include <new>

#include "registry_records.h"

namespace vantrel {

namespace {

// Tests name a registry of their own each; far more than a process meets.
const uint32_t kConnectionCapacity = 256;

SRWLOCK ConnectionsLock = SRWLOCK_INIT;
RegistryConnection* Connections[kConnectionCapacity];
uint32_t ConnectionCount = 0;

// Each create call opens the object if another process has already made it, so it does not matter
// who comes first. A failure returns at once with the connection partly filled, and
// ConnectRegistry deletes it.
bool Open(RegistryConnection* connection)
{
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, connection->registryName, L"");
    connection->mapping.Reset(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VantrelRegistry), name));
    if (!connection->mapping.Valid()) return false;
    connection->registry.Reset(
        MapViewOfFile(connection->mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistry)));
    if (connection->registry.Get() == nullptr) return false;
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, connection->registryName, L".generation");
    connection->generationMapping.Reset(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VantrelRegistryGeneration), name));
    if (!connection->generationMapping.Valid()) return false;
    connection->generation.Reset(MapViewOfFile(connection->generationMapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0,
                                               0, sizeof(VantrelRegistryGeneration)));
    if (connection->generation.Get() == nullptr) return false;
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, connection->registryName, L".lock");
    // FALSE leaves a new mutex unowned, so connecting takes no turn on it.
    connection->mutex.Reset(CreateMutexW(nullptr, FALSE, name));
    if (!connection->mutex.Valid()) return false;
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, connection->registryName, L".admission");
    connection->admission.Reset(CreateMutexW(nullptr, FALSE, name));
    return connection->admission.Valid();
}

}  // namespace

const RegistryConnection* ConnectRegistry(const wchar_t* registryName)
{
    // Held through Open as well, so two threads that ask for the same new name share one
    // connection.
    AcquireSRWLockExclusive(&ConnectionsLock);
    RegistryConnection* found = nullptr;
    for (uint32_t i = 0; i < ConnectionCount && found == nullptr; ++i) {
        if (wcscmp(Connections[i]->registryName, registryName) == 0) found = Connections[i];
    }
    // A full cache, a failed allocation and a failed Open all give null and leave the count as it
    // was.
    if (found == nullptr && ConnectionCount < kConnectionCapacity) {
        RegistryConnection* made = new (std::nothrow) RegistryConnection();
        if (made != nullptr) {
            CopyTerminated(made->registryName, registryName, VANTREL_MAX_REGISTRY_NAME_LENGTH + 1);
            if (Open(made)) {
                Connections[ConnectionCount++] = made;
                found = made;
            } else {
                delete made;
            }
        }
    }
    ReleaseSRWLockExclusive(&ConnectionsLock);
    return found;
}

}  // namespace vantrel
