// The check's side of a partner in a process of its own (the actor role, actor.cpp),
// driven by the lines of actor_protocol.h on the checker's own channel: it announces,
// withdraws, floods, or listens.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "actor_protocol.h"
#include "check_table.h"
#include "child_process.h"
#include "listener.h"
#include "program_names.h"
#include "vantrel.h"

// Fake but distinct handle values: the partner library only passes them on. The
// process id keeps runs side by side apart.
SharedTextureHandle NextHandle();
// What the sender announces.
Announcement ScreenOutput(SharedTextureHandle handle);

// The checker's partners go by the programs' names: an announcer is a sender, a
// listener a receiver.

// The first call that hung, crashed or was slow in any partner process of this
// process, CallFault::None if none did; `call` gets its name.
CallFault FirstPartnerFault(std::string* call);

// The "took" lines of every partner process of this process so far, as they came.
std::vector<std::string> PartnerCallTimes();

// Each call returns an empty text on success, else what went wrong, naming the
// call of the library that went wrong where one did.
class PartnerProcess {
public:
    explicit PartnerProcess(const std::wstring& folder) : folder_(folder), program_(ThisExecutable()) {}
    // Through another checker, e.g. one of the other bitness, in its actor role, whose
    // partners go by the names of the programs of its bitness.
    PartnerProcess(const std::wstring& folder, const std::wstring& program, const ProgramNames& names = OwnProgramNames)
        : folder_(folder), program_(program), names_(&names)
    {
    }
    std::string Start();
    // A partner made as the sender makes its own.
    std::string Create();
    // Start and Create.
    std::string Join();
    // `at`: when ShareD3DTexture was called, on the shared clock.
    std::string Share(const Announcement& a, LONGLONG* at = nullptr);
    // `before`: when DestroyVantrelPartner was called.
    std::string Destroy(LONGLONG* before = nullptr);
    // Partners that each announce one texture and are destroyed, until StopFlood,
    // for at most `limitMs`, or until one of their calls fails.
    std::string Flood(DWORD limitMs);
    // Empty when the flood's calls all did what they should, else the one that did not.
    std::string StopFlood();
    ~PartnerProcess();
    PartnerProcess(PartnerProcess&&) = default;
    // A partner made as the receiver makes its own, which tells each callback it hears.
    std::string Listen();
    // Destroys the listening partner.
    std::string Leave();
    // Whether the listening partner heard a callback of the kind with `handle` within `ms`.
    bool Heard(Delivery kind, SharedTextureHandle handle, DWORD ms);
    // How many callbacks of the kind with `handle` the listening partner heard so far.
    size_t HeardTimes(Delivery kind, SharedTextureHandle handle);
    // Whether the process has ended, and its exit code.
    bool Ended(DWORD ms, DWORD* code = nullptr);
    // Asks the process to end normally, destroying nothing.
    bool Exit();
    HANDLE Process() const { return process_->Process(); }
    // Sends `line` as it stands and waits for `reply`: for the tests of the protocol.
    std::string SendRaw(const std::string& line, const char* reply);

private:
    std::string Command(ActorCommand command, const std::vector<std::string>& fields, std::string* reply);
    std::string Ask(ActorCommand command, const std::vector<std::string>& fields, std::string* reply);
    bool FailedBeforeItRan();
    void TakeCallTimes();
    std::string Expect(const char* reply, std::string* line);
    std::string NoAnswer();

    std::wstring folder_;
    std::wstring program_;
    const ProgramNames* names_ = &OwnProgramNames;
    std::unique_ptr<ChildProcess> process_ = std::make_unique<ChildProcess>();
    bool startedAgain_ = false;
    // The process as its messages name it, by the part it plays: until a command
    // gives it one, it has none.
    const char* noun_ = "the partner process";
};
