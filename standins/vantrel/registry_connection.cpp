#include "registry_connection.h"

#include <wchar.h>

#include <new>

#include "registry_records.h"
#include "scope_locks.h"

namespace vantrel {

namespace {

using standin_locks::LockMode;
using standin_locks::SrwLock;

// Tests name a registry of their own each; far more than a process meets.
const uint32_t ConnectionCapacity = 256;

SRWLOCK ConnectionsLock = SRWLOCK_INIT;
RegistryConnection* Connections[ConnectionCapacity];
uint32_t ConnectionCount = 0;

bool Open(RegistryConnection* connection)
{
    wchar_t name[ObjectNameChars];
    FormatRegistryObjectName(name, ObjectNameChars, connection->registryName, L"");
    connection->mapping.Reset(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VantrelRegistry), name));
    if (!connection->mapping.Valid()) return false;
    connection->registry.Reset(
        MapViewOfFile(connection->mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistry)));
    if (connection->registry.Get() == nullptr) return false;
    FormatRegistryObjectName(name, ObjectNameChars, connection->registryName, L".generation");
    connection->generationMapping.Reset(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(VantrelRegistryGeneration), name));
    if (!connection->generationMapping.Valid()) return false;
    connection->generation.Reset(MapViewOfFile(connection->generationMapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0,
                                               0, sizeof(VantrelRegistryGeneration)));
    if (connection->generation.Get() == nullptr) return false;
    FormatRegistryObjectName(name, ObjectNameChars, connection->registryName, L".lock");
    connection->mutex.Reset(CreateMutexW(nullptr, FALSE, name));
    if (!connection->mutex.Valid()) return false;
    FormatRegistryObjectName(name, ObjectNameChars, connection->registryName, L".admission");
    connection->admission.Reset(CreateMutexW(nullptr, FALSE, name));
    return connection->admission.Valid();
}

}  // namespace

const RegistryConnection* ConnectRegistry(const wchar_t* registryName)
{
    SrwLock hold(&ConnectionsLock, LockMode::Exclusive);
    RegistryConnection* found = nullptr;
    for (uint32_t i = 0; i < ConnectionCount && found == nullptr; ++i) {
        if (wcscmp(Connections[i]->registryName, registryName) == 0) found = Connections[i];
    }
    if (found == nullptr && ConnectionCount < ConnectionCapacity) {
        RegistryConnection* made = new (std::nothrow) RegistryConnection();
        if (made != nullptr) {
            CopyTerminated(made->registryName, registryName, MaxRegistryNameLength + 1);
            if (Open(made)) {
                Connections[ConnectionCount++] = made;
                found = made;
            } else {
                delete made;
            }
        }
    }
    return found;
}

}  // namespace vantrel
