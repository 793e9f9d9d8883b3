// Helpers for the Vantrel tests: a registry of each test's own, a recorder for
// callbacks heard in this process, and a partner actor process driven over its
// standard streams.
#pragma once

#include <windows.h>

#include <d3d9types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actor_commands.h"
#include "child_process.h"
#include "registry_layout.h"
#include "vantrel.h"

namespace partner_test {

const DWORD WaitMs = 10000;
// What the sender announces its texture as.
const uint32_t TextureFormat = D3DFMT_A32B32G32R32F;
const uint32_t TextureUsage = 1;  // D3DUSAGE_RENDERTARGET

// Gives this process (and the actors it starts, which inherit the environment) a
// registry that no other test shares; returns its name.
std::wstring UseFreshRegistry();

struct Heard {
    bool shared = false;
    std::wstring announcer;
    SharedTextureHandle handle = 0;
    uint32_t width = 0, height = 0, format = 0, usage = 0;
    std::wstring description;
    size_t announcerLength = 0;  // wcsnlen over the record size, to catch unterminated text
    size_t descriptionLength = 0;
};

// Collects the callbacks of in-process partners; context is the Recorder.
class Recorder {
public:
    static int32_t OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description);
    static int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle);

    // Waits, bounded, until the predicate holds over everything heard so far.
    bool WaitUntil(const std::function<bool(const std::vector<Heard>&)>& done, DWORD timeoutMs = WaitMs);
    bool WaitForShared(SharedTextureHandle handle, DWORD timeoutMs = WaitMs);
    bool WaitForUnshared(SharedTextureHandle handle, DWORD timeoutMs = WaitMs);
    std::vector<Heard> Events();
    size_t CountShared(SharedTextureHandle handle);
    size_t CountUnshared(SharedTextureHandle handle);

    std::function<void(const Heard&)> during;  // runs inside the callback, before it returns
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};

private:
    void Add(const Heard& heard);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> events_;
};

// The most announcements of one handle that were live for a listener at once, and how
// many are live at the end.
void CountLive(const std::vector<Heard>& events, SharedTextureHandle handle, int* most, int* atEnd);

// A callback heard by one of an actor's partners, parsed from its line once.
struct ActorHeard {
    bool shared = false;
    int partner = -1;  // the actor-side index of the partner that heard it
    std::string announcer;
    SharedTextureHandle handle = 0;
    uint32_t width = 0, height = 0, format = 0, usage = 0;
    std::string description;
    long long began = 0;  // a share's callback began at this reading of the performance counter
};

// Which callback an announcement was heard by.
enum class Delivery { Shared, Unshared };

size_t CountShared(const std::vector<ActorHeard>& heard, int partner, SharedTextureHandle handle);
size_t CountUnshared(const std::vector<ActorHeard>& heard, int partner, SharedTextureHandle handle);

// Which kind of partner an actor makes: one that listens, with both callbacks, or one
// with none.
enum class Callbacks { None, Both };

// The actor program beside the test's own; another build of it (another bitness) can
// be named instead, from the same folder.
const wchar_t ActorProgram[] = L"vantrel-partner-actor.exe";

// One actor process, killed when this object goes.
class Actor {
public:
    static std::unique_ptr<Actor> Start(const wchar_t* program = ActorProgram);
    // An actor program elsewhere, such as the other Windows tree's.
    static std::unique_ptr<Actor> StartAt(const std::wstring& path);
    ~Actor();

    // The actor-side index, -1 for a zero handle; a listener's callbacks each take
    // `callbackMs` once they have said what they heard.
    int Create(const std::string& name, Callbacks callbacks, DWORD callbackMs = 0);
    int Share(int index, SharedTextureHandle handle, uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
              const std::string& description);
    int Share(int index, SharedTextureHandle handle)
    {
        return Share(index, handle, 8, 8, TextureFormat, TextureUsage, "t");
    }
    // `returnedAt`: the performance counter when DestroyVantrelPartner returned.
    int Destroy(int index, long long* returnedAt = nullptr);
    // Takes the registry's lock, half-writes an announcement and exits holding the
    // lock, as a process killed in the middle of an announcement; true once it holds it.
    bool HoldLockAndExit(const std::wstring& registryName);
    // Ends the actor at once, destroying nothing.
    bool Exit();
    // Registry traffic on a thread of the actor: `cycles` times create, announce, destroy.
    bool StartChurn(uint32_t cycles, SharedTextureHandle handleBase);
    bool StopChurn();
    // The churn's end: cycles done and calls that failed.
    bool WaitForChurnEnd(uint32_t* cycles, uint32_t* failures, DWORD timeoutMs = WaitMs);
    // A raw line; the commands above send theirs through ActorCommands.
    bool Send(const std::string& line);
    void Kill();
    bool WaitForExit(DWORD timeoutMs);
    DWORD ProcessId() const { return child_.ProcessId(); }
    HANDLE Process() const { return child_.Process(); }

    // A reply is the next unread line of its kind, tab-split; false at once when the
    // actor's output has ended without one.
    bool WaitForReply(const std::string& kind, std::vector<std::string>* fields, DWORD timeoutMs = WaitMs);

    // Callbacks heard by the actor's partners.
    bool WaitUntilHeard(const std::function<bool(const std::vector<ActorHeard>&)>& done, DWORD timeoutMs = WaitMs);
    bool WaitForShared(int partner, SharedTextureHandle handle, DWORD timeoutMs = WaitMs);
    bool WaitForUnshared(int partner, SharedTextureHandle handle, DWORD timeoutMs = WaitMs);
    size_t CountShared(int partner, SharedTextureHandle handle);
    size_t CountUnshared(int partner, SharedTextureHandle handle);
    std::vector<ActorHeard> Heard();

private:
    Actor() = default;
    bool Send(ActorCommand command, const std::vector<std::string>& fields);
    // Sends `command` and waits for its reply.
    bool Ask(ActorCommand command, const std::vector<std::string>& fields, std::vector<std::string>* reply,
             DWORD timeoutMs);
    // Every line the actor has written, in order, split into fields.
    std::vector<std::vector<std::string>> Lines();
    ChildProcess child_;
    // How many replies of each kind have been read; the lines themselves stay in the
    // child's history, where the callbacks heard are read from too.
    std::mutex cursorLock_;
    std::vector<std::pair<std::string, size_t>> consumed_;
};

// An actor with one partner of its own, the test's usual opening; `index` is -1 when
// the actor did not start or its partner was not made.
struct ActorPartner {
    std::unique_ptr<Actor> actor;
    int index = -1;
    Actor* operator->() const { return actor.get(); }
};

ActorPartner StartActorPartner(const std::string& name, Callbacks callbacks);

// The size and description an announcer gives each of its textures.
struct AnnouncedAs {
    uint32_t width, height;
    std::string description;
};
// As the sender announces its texture.
inline const AnnouncedAs ScreenOutput = {320, 240, "screen output"};

// A partner without callbacks made on `actor` that has announced each handle `as`
// given; `index` is -1 when `actor` is null or any step failed.
ActorPartner Announce(std::unique_ptr<Actor> actor, const std::string& name,
                      const std::vector<SharedTextureHandle>& handles, const AnnouncedAs& as = ScreenOutput);
// The same on an actor of its own beside the test.
ActorPartner StartAnnouncer(const std::string& name, const std::vector<SharedTextureHandle>& handles,
                            const AnnouncedAs& as = ScreenOutput);
// `count` handles from `first` on.
std::vector<SharedTextureHandle> HandlesFrom(SharedTextureHandle first, size_t count);

// The registry of the current test, mapped directly as another process would.
struct RawRegistry {
    HANDLE mapping = nullptr;
    VantrelRegistry* view = nullptr;
    HANDLE generationMapping = nullptr;
    VantrelRegistryGeneration* generation = nullptr;

    explicit RawRegistry(const std::wstring& registryName);
    ~RawRegistry();
    RawRegistry(const RawRegistry&) = delete;
    RawRegistry& operator=(const RawRegistry&) = delete;

    uint32_t PartnerSlot(const wchar_t* partnerName) const;  // PartnerCapacity when none
    uint32_t FreePartnerSlot() const;
    VantrelAnnouncementRecord* FreeAnnouncement() const;
    VantrelAnnouncementRecord* AnnouncementOf(SharedTextureHandle handle) const;
    uint32_t LivePartners() const;
    uint32_t PartnersOfProcess(DWORD processId) const;
    uint32_t LiveAnnouncementsOf(SharedTextureHandle handle) const;
    uint32_t Sequence() const;
};

// Holds the registry mutex on a thread of its own, as a process stopped in a
// debugger would, until Release.
class RegistryHold {
public:
    explicit RegistryHold(const std::wstring& registryName);
    ~RegistryHold();
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;
    bool Held();
    void Release();

private:
    HANDLE mutex_ = nullptr;
    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
    std::thread holder_;
};

// A test with a registry of its own; the partners it joins in this process are
// destroyed by TearDown, before the recorders they call into go.
template <typename TestBase>
class FreshRegistryTest : public TestBase {
protected:
    void SetUp() override { registryName = UseFreshRegistry(); }

    void TearDown() override
    {
        for (PartnerHandle partner : partners) DestroyVantrelPartner(partner);
    }

    // A partner of this process that records into `recorder` (or one without callbacks).
    PartnerHandle Join(const wchar_t* name, Recorder* recorder)
    {
        PartnerHandle partner =
            CreateVantrelPartner(name, recorder, 0, 0, recorder != nullptr ? Recorder::OnShared : nullptr,
                                 recorder != nullptr ? Recorder::OnUnshared : nullptr);
        if (partner != 0) partners.push_back(partner);
        return partner;
    }

    std::wstring registryName;
    std::vector<PartnerHandle> partners;
};

}  // namespace partner_test
