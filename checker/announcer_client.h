// The check's side of an announcer: a partner in a process of its own (the actor
// role, actor.cpp), driven by lines on the checker's own channel.
#pragma once

#include <windows.h>

#include <string>

#include "child_process.h"
#include "vantrel.h"

struct Announcement {
    SharedTextureHandle handle;
    uint32_t width, height, format, usage;
    std::wstring description;
};

// Fake but distinct handle values: the partner library only passes them on. The
// process id keeps runs side by side apart.
SharedTextureHandle NextHandle();
// What the sender announces.
Announcement ScreenOutput(SharedTextureHandle handle);

extern const char* const kAnnouncerName;

// Each call returns an empty text on success, else what went wrong.
class Announcer {
public:
    explicit Announcer(const std::wstring& folder) : folder_(folder), program_(ThisExecutable()) {}
    // Through another checker, e.g. one of the other bitness, in its actor role.
    Announcer(const std::wstring& folder, const std::wstring& program) : folder_(folder), program_(program) {}
    std::string Start();
    std::string Create(const char* name = kAnnouncerName);
    // Start and Create.
    std::string Join();
    // `at`: when ShareD3DTexture was called, on the shared clock.
    std::string Share(const Announcement& a, LONGLONG* at = nullptr);
    // `before`: when DestroyVantrelPartner was called.
    std::string Destroy(LONGLONG* before = nullptr);
    // Partners that each announce one texture and are destroyed, until StopFlood
    // or for at most `limitMs`.
    std::string Flood(DWORD limitMs);
    void StopFlood();
    // A partner with callbacks in the process, which tells each one it hears.
    std::string Listen(const char* name);
    // Whether the listening partner heard a callback of the kind with `handle` within `ms`.
    bool Heard(bool shared, SharedTextureHandle handle, DWORD ms);
    // Asks the process to end normally, destroying nothing.
    bool Exit() { return process_.Send("exit"); }
    HANDLE Process() const { return process_.Process(); }

private:
    std::string Expect(const std::string& reply, std::string* line);

    std::wstring folder_;
    std::wstring program_;
    ChildProcess process_;
};
