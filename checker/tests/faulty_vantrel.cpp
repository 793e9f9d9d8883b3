// A Vantrel.dll for the checker's own tests. It hands every call on to the
// project's stand-in, loaded as vantrel_base.dll from beside it, and breaks one
// promise, chosen when it is built (VANTREL_FAULT), so that exactly one check
// must notice.
#include <windows.h>

#include <float.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_base.h"
#include "program_names.h"
#include "vantrel.h"

enum Fault {
    FaultNone,
    FaultRefusesSpaces,           // gives 0 for a partner name with a space, such as the programs' own
    FaultInProcess,               // announcements reach only partners of the announcer's process
    FaultNoUnshareOnDestroy,      // only the end of a process brings the unshare, not a destroy
    FaultCallsAfterDestroy,       // destroy returns at once and takes effect a little later
    FaultFourAtOnce,              // a partner hears at most four textures at a time
    FaultNoHistory,               // a partner that joins hears nothing announced before
    FaultNoUnshareOnExit,         // only a destroy brings the unshare, not the end of a process
    FaultHearsItself,             // an announcer's own callback hears its texture
    FaultOverlapping,             // each callback runs on a thread of its own
    FaultMainThread,              // callbacks come on the thread that created the partner
    FaultShortDescription,        // descriptions are cut to 15 characters
    FaultSlow,                    // every callback comes 800 ms late
    FaultHangsInDestroy,          // destroying a partner named like the receiver never returns
    FaultHangsInDllMain,          // its DllMain never returns
    FaultDllMainFails,            // its DllMain returns FALSE
    FaultHelperOnLoad,            // loading it starts a console helper that inherits handles and lives long
    FaultHelperOnCreate,          // the first CreateVantrelPartner of a process starts such a helper
    FaultPrints,                  // every call, and the load, writes to standard output, without line ends
    FaultLateCallback,            // 3 s after a destroy has returned, one more callback of that partner
    FaultTwice,                   // every callback is delivered twice
    FaultCrashesInDestroy,        // destroying a partner named like the receiver dereferences null
    FaultBadAnnouncer,            // callbacks get an announcer pointer into nowhere
    FaultUnshareZero,             // unshares come with handle 0
    FaultHeapOverrun,             // creating a partner named like the receiver writes far past a heap block
    FaultBitnessApart,            // each bitness keeps a registry of its own: nothing crosses between them
    FaultForeignContext,          // every callback carries the first context any partner of the process was given
    FaultShareRunsOut,            // from its 6th call in a process, ShareD3DTexture answers -1 and announces nothing
    FaultLateHistory,             // a partner that joins while textures are announced hears nothing for 6 s,
                                  // and what is announced meanwhile no sooner than 5.5 s after it was
    FaultCrashesInAnnouncer,      // ShareD3DTexture from a partner without callbacks dereferences null
    FaultHangsInCreate,           // CreateVantrelPartner never returns
    FaultHangsInShare,            // ShareD3DTexture never returns
    FaultSlowDestroy,             // DestroyVantrelPartner takes 10 s
    FaultStackOverflowInDestroy,  // DestroyVantrelPartner recurses until the stack runs out
    // One argument of TextureSharedCallback otherwise than announced, each alone.
    FaultWrongWidth,
    FaultWrongHeight,
    FaultWrongFormat,
    FaultWrongUsage,
    FaultNoisyLateHistory,      // as FaultLateHistory, but a held-back partner hears another handle at once
    FaultWrongHandle,           // TextureSharedCallback gets a handle one off the announced
    FaultFloodsOutput,          // each of the first 8 calls of a process prints 32 KB of lines
    FaultUnmasksFloatingPoint,  // CreateVantrelPartner unmasks the division-by-zero and invalid traps
    // Once TextureSharedCallback has returned, the delivering thread jumps into
    // nowhere: at 32 bits because the library calls it as __stdcall, which it is not.
    FaultCallsBackWrongly,
    FaultNoCallbacksForNull,   // a partner made with a null context, as both programs make theirs, hears nothing
    FaultSpuriousUnshare,      // 10 s after each share, while its announcer lives, its partners hear it withdrawn
    FaultDestroyWithdrawsAll,  // destroying one partner withdraws every other partner's textures too
    FaultOnePartnerOnly,       // each announcement reaches the first partner that hears it, and no other
    FaultNeedsPump,            // callbacks come as window messages to the creating thread, which must dispatch them
    FaultHangsAtExit,          // its unload, at the end of the process, never returns
    FaultSlowishDestroy,       // DestroyVantrelPartner takes 7 s, under the checker's bound for one call
    FaultThreeSecondDestroy,   // DestroyVantrelPartner takes 3 s: slowish, yet few enough to add up in a run
};
constexpr Fault ChosenFault = VANTREL_FAULT;

namespace {

HMODULE Self()
{
    return ModuleOf(reinterpret_cast<const void*>(&Self));
}

#if VANTREL_IMPORTS_MISSING_DEPENDENCY || VANTREL_CALLS_DEPENDENCY
// From a DLL that is not installed beside this one.
extern "C" __declspec(dllimport) int VantrelMissingDependency(void);
#endif

// The helper beside this library: a console program that sleeps for minutes.
[[maybe_unused]] void StartHelper(HMODULE self)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring helper(path, length);
    helper.resize(helper.find_last_of(L"\\/") + 1);
    helper += L"vantrel-helper.exe";
    std::wstring commandLine = L"\"" + helper + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // Inheriting every handle, as careless code does.
    if (CreateProcessW(helper.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

[[maybe_unused]] void Print(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

#if defined(__i386__)
// Calls `callback` with the nine stack words of `arguments` as if it cleaned them
// off itself (__stdcall): the __cdecl callback leaves them there, and the return
// goes to the first of them.
extern "C" int32_t CallAsStdcall(TextureSharedCallback callback, const uint32_t* arguments);
__asm__(".text\n"
        ".globl _CallAsStdcall\n"
        "_CallAsStdcall:\n"
        "    movl 4(%esp), %ecx\n"
        "    movl 8(%esp), %edx\n"
        "    pushl 32(%edx)\n"
        "    pushl 28(%edx)\n"
        "    pushl 24(%edx)\n"
        "    pushl 20(%edx)\n"
        "    pushl 16(%edx)\n"
        "    pushl 12(%edx)\n"
        "    pushl 8(%edx)\n"
        "    pushl 4(%edx)\n"
        "    pushl 0(%edx)\n"
        "    call *%ecx\n"
        "    ret\n");
#endif

[[maybe_unused]] void CallBackWrongly(TextureSharedCallback callback, void* context, const wchar_t* announcer,
                                      SharedTextureHandle handle, uint32_t width, uint32_t height, uint32_t format,
                                      uint32_t usage, const wchar_t* description)
{
#if defined(__i386__)
    const uint32_t arguments[9] = {reinterpret_cast<uint32_t>(context),
                                   reinterpret_cast<uint32_t>(announcer),
                                   static_cast<uint32_t>(handle),
                                   static_cast<uint32_t>(handle >> 32),
                                   width,
                                   height,
                                   format,
                                   usage,
                                   reinterpret_cast<uint32_t>(description)};
    CallAsStdcall(callback, arguments);
#else
    callback(context, announcer, handle, width, height, format, usage, description);
    static void (*volatile nowhere)() = reinterpret_cast<void (*)()>(uintptr_t{0x10});
    nowhere();
#endif
}

[[maybe_unused]] void FloodOutput()
{
    static LONG calls = 0;
    static LONG lines = 0;
    if (InterlockedIncrement(&calls) > 8) return;
    std::string text;
    char line[80];
    while (text.size() < 32 * 1024) {
        wsprintfA(line, "line %ld of what the library prints\n", InterlockedIncrement(&lines));
        text += line;
    }
    Print(text.c_str());
}

// Announcement order across processes, for the faults that depend on when an
// announcement was made or how its partner ended.
struct Entry {
    volatile LONG64 handle;
    volatile LONG64 sequence;
    volatile LONG destroyed;
    // Withdrawn by the library of its own accord, its announcer still alive.
    volatile LONG withdrawn;
    // The one partner that hears it (FaultOnePartnerOnly).
    volatile LONG claimedBy;
    // GetTickCount64 when it was announced: the tick is the machine's.
    volatile LONG64 sharedTick;
};
struct Table {
    volatile LONG64 sequence;
    volatile LONG partners;
    Entry entries[1024];
};

Table* SharedTable()
{
    static Table* table = [] {
        wchar_t registry[80] = L"session";
        GetEnvironmentVariableW(L"VANTREL_REGISTRY_NAME", registry, 80);
        const std::wstring name = std::wstring(L"Local\\VantrelFaultTable.") + registry;
        HANDLE mapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Table), name.c_str());
        return mapping ? static_cast<Table*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Table)))
                       : nullptr;
    }();
    return table;
}

constexpr bool UsesTable()
{
    return ChosenFault == FaultNoHistory || ChosenFault == FaultNoUnshareOnExit ||
           ChosenFault == FaultNoUnshareOnDestroy || ChosenFault == FaultLateHistory ||
           ChosenFault == FaultNoisyLateHistory || ChosenFault == FaultSpuriousUnshare ||
           ChosenFault == FaultDestroyWithdrawsAll || ChosenFault == FaultOnePartnerOnly;
}

LONG64 CurrentSequence()
{
    Table* table = UsesTable() ? SharedTable() : nullptr;
    return table ? table->sequence : 0;
}

void NoteAnnouncement(SharedTextureHandle handle)
{
    Table* table = UsesTable() ? SharedTable() : nullptr;
    if (!table) return;
    const LONG64 sequence = InterlockedIncrement64(&table->sequence);
    Entry& entry = table->entries[sequence % 1024];
    entry.destroyed = 0;
    entry.withdrawn = 0;
    entry.claimedBy = 0;
    entry.handle = static_cast<LONG64>(handle);
    entry.sharedTick = static_cast<LONG64>(GetTickCount64());
    entry.sequence = sequence;
}

[[maybe_unused]] Entry* FindAnnouncement(SharedTextureHandle handle)
{
    Table* table = SharedTable();
    if (!table) return nullptr;
    Entry* latest = nullptr;
    for (Entry& entry : table->entries) {
        if (entry.handle == static_cast<LONG64>(handle) && (!latest || entry.sequence > latest->sequence))
            latest = &entry;
    }
    return latest;
}

struct Partner {
    PartnerHandle base = 0;
    std::wstring name;
    void* context = nullptr;
    TextureSharedCallback onShared = nullptr;
    TextureUnsharedCallback onUnshared = nullptr;
    HANDLE creatorThread = nullptr;
    LONG64 joinedAt = 0;
    ULONGLONG createdTick = 0;
    // Across processes, for the faults that pick partners.
    LONG id = 0;
    // Where the callbacks come as messages.
    HWND window = nullptr;
    // Set once the partner is told of a texture announced before it joined.
    std::atomic<bool> heldBack{false};
    std::mutex lock;
    bool dead = false;
    int running = 0;
    std::set<SharedTextureHandle> heard;
    std::vector<SharedTextureHandle> announced;
};

constexpr bool WithdrawsOfItsOwn()
{
    return ChosenFault == FaultSpuriousUnshare || ChosenFault == FaultDestroyWithdrawsAll;
}

std::mutex PartnersLock;
std::mutex RegistryNameLock;

// The stand-in reads the registry's name at each create; it is renamed for that call
// only, so processes started later, of either bitness, inherit the name unchanged.
class BitnessRegistry {
public:
    BitnessRegistry() : hold_(RegistryNameLock)
    {
        wchar_t saved[80] = L"";
        savedLength_ = GetEnvironmentVariableW(L"VANTREL_REGISTRY_NAME", saved, 80);
        saved_ = savedLength_ ? saved : L"vantrel";
        const std::wstring own = saved_ + (sizeof(void*) == 8 ? L"-x64" : L"-x86");
        SetEnvironmentVariableW(L"VANTREL_REGISTRY_NAME", own.c_str());
    }
    ~BitnessRegistry() { SetEnvironmentVariableW(L"VANTREL_REGISTRY_NAME", savedLength_ ? saved_.c_str() : nullptr); }

private:
    std::lock_guard<std::mutex> hold_;
    DWORD savedLength_ = 0;
    std::wstring saved_;
};
// Never freed: the faulty variants may still reach a partner after its destroy.
std::vector<Partner*> Partners;
thread_local Partner* Inside = nullptr;
std::atomic<void*> FirstContext{nullptr};
[[maybe_unused]] LONG SharesMade = 0;

// Called on the partner's delivering thread, so every later callback waits as well.
[[maybe_unused]] void HoldBackLateJoiner(Partner* p, SharedTextureHandle handle)
{
    const Entry* entry = FindAnnouncement(handle);
    if (entry && entry->sequence <= p->joinedAt) p->heldBack = true;
    if (!p->heldBack) return;
    if constexpr (ChosenFault == FaultNoisyLateHistory) {
        // One partner, one delivering thread.
        static thread_local bool told = false;
        if (!told) p->onShared(p->context, p->name.c_str(), 0x6e6f697365ull, 64, 64, 21, 0, L"noise");
        told = true;
    }
    ULONGLONG until = p->createdTick + 6000;
    // What is announced during the hold comes at least 5.5 s after its share, past the
    // 5 s an arrival may take however long its announcer took to start.
    const ULONGLONG sharedTick = entry ? static_cast<ULONGLONG>(entry->sharedTick) : 0;
    if (entry && entry->sequence > p->joinedAt && sharedTick < until) until = std::max(until, sharedTick + 5500);
    const ULONGLONG now = GetTickCount64();
    if (now < until) Sleep(static_cast<DWORD>(until - now));
}

[[maybe_unused]] int Recurse(volatile int depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth < 0x7fffffff) return Recurse(depth + 1) + frame[0];
    return frame[0];
}

Partner* Find(PartnerHandle handle)
{
    std::lock_guard<std::mutex> hold(PartnersLock);
    for (Partner* p : Partners) {
        if (reinterpret_cast<PartnerHandle>(p) == handle) return p;
    }
    return nullptr;
}

struct Call {
    Partner* partner;
    bool shared;
    std::wstring announcer;
    SharedTextureHandle handle;
    uint32_t width, height, format, usage;
    std::wstring description;
};

bool Begin(Partner* p)
{
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->dead) return false;
    ++p->running;
    return true;
}

void Deliver(const Call& c)
{
    Partner* p = c.partner;
    bool dead;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        dead = p->dead;
    }
    if (!dead) {
        Inside = p;
        const wchar_t* announcer = c.announcer.c_str();
        if constexpr (ChosenFault == FaultBadAnnouncer) announcer = reinterpret_cast<const wchar_t*>(uintptr_t{16});
        void* context = ChosenFault == FaultForeignContext ? FirstContext.load() : p->context;
        if constexpr (ChosenFault == FaultCallsBackWrongly) {
            if (c.shared)
                CallBackWrongly(p->onShared, context, announcer, c.handle, c.width, c.height, c.format, c.usage,
                                c.description.c_str());
        }
        if (c.shared)
            p->onShared(context, announcer, c.handle, c.width, c.height, c.format, c.usage, c.description.c_str());
        else
            p->onUnshared(context, announcer, c.handle);
        Inside = nullptr;
    }
    std::lock_guard<std::mutex> hold(p->lock);
    --p->running;
}

[[maybe_unused]] void CALLBACK DeliverQueued(ULONG_PTR parameter)
{
    Call* call = reinterpret_cast<Call*>(parameter);
    Deliver(*call);
    delete call;
}

const UINT DeliverMessage = WM_APP + 7;

[[maybe_unused]] LRESULT CALLBACK DeliveryWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != DeliverMessage) return DefWindowProcW(window, message, wParam, lParam);
    Call* call = reinterpret_cast<Call*>(lParam);
    // On the creating thread, where destroy runs too: nothing to wait for.
    if (Begin(call->partner)) Deliver(*call);
    delete call;
    return 0;
}

[[maybe_unused]] HWND MakeDeliveryWindow()
{
    static const ATOM windowClass = [] {
        WNDCLASSW c = {};
        c.lpfnWndProc = DeliveryWindow;
        c.hInstance = Self();
        c.lpszClassName = L"FaultyVantrelDelivery";
        return RegisterClassW(&c);
    }();
    return windowClass ? CreateWindowExW(0, L"FaultyVantrelDelivery", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Self(),
                                         nullptr)
                       : nullptr;
}

int32_t Dispatch(const Call& call)
{
    if constexpr (ChosenFault == FaultNeedsPump) {
        PostMessageW(call.partner->window, DeliverMessage, 0, reinterpret_cast<LPARAM>(new Call(call)));
        return 0;
    }
    if (!Begin(call.partner)) return 0;
    if constexpr (ChosenFault == FaultOverlapping) {
        std::thread([call] { Deliver(call); }).detach();
        return 0;
    }
    if constexpr (ChosenFault == FaultMainThread) {
        QueueUserAPC(DeliverQueued, call.partner->creatorThread, reinterpret_cast<ULONG_PTR>(new Call(call)));
        return 0;
    }
    if constexpr (ChosenFault == FaultSlow) Sleep(800);
    Deliver(call);
    if constexpr (ChosenFault == FaultTwice) {
        if (Begin(call.partner)) Deliver(call);
    }
    return 0;
}

int32_t SharedTrampoline(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                         uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description)
{
    Partner* p = static_cast<Partner*>(context);
    if constexpr (ChosenFault == FaultFourAtOnce) {
        std::lock_guard<std::mutex> hold(p->lock);
        if (!p->heard.count(handle) && p->heard.size() >= 4) return 0;
        p->heard.insert(handle);
    }
    if constexpr (ChosenFault == FaultNoHistory) {
        const Entry* entry = FindAnnouncement(handle);
        if (entry && entry->sequence <= p->joinedAt) return 0;
    }
    if constexpr (ChosenFault == FaultLateHistory || ChosenFault == FaultNoisyLateHistory)
        HoldBackLateJoiner(p, handle);
    if constexpr (ChosenFault == FaultWrongHandle) handle ^= 1;
    if constexpr (ChosenFault == FaultWrongWidth) ++width;
    if constexpr (ChosenFault == FaultWrongHeight) ++height;
    if constexpr (ChosenFault == FaultWrongFormat) format = format == 21 ? 22 : 21;
    if constexpr (ChosenFault == FaultWrongUsage) usage ^= 0x200;
    if constexpr (ChosenFault == FaultOnePartnerOnly) {
        Entry* entry = FindAnnouncement(handle);
        if (entry) {
            const LONG first = InterlockedCompareExchange(&entry->claimedBy, p->id, 0);
            if (first != 0 && first != p->id) return 0;
        }
    }
    if constexpr (WithdrawsOfItsOwn()) {
        std::lock_guard<std::mutex> hold(p->lock);
        p->heard.insert(handle);
    }
    std::wstring text = description ? description : L"";
    if constexpr (ChosenFault == FaultShortDescription) {
        if (text.size() > 15) text.resize(15);
    }
    return Dispatch({p, true, announcer ? announcer : L"", handle, width, height, format, usage, text});
}

int32_t UnsharedTrampoline(void* context, const wchar_t* announcer, SharedTextureHandle handle)
{
    Partner* p = static_cast<Partner*>(context);
    if constexpr (ChosenFault == FaultFourAtOnce) {
        std::lock_guard<std::mutex> hold(p->lock);
        if (!p->heard.erase(handle)) return 0;
    }
    if constexpr (ChosenFault == FaultNoUnshareOnExit || ChosenFault == FaultNoUnshareOnDestroy) {
        const Entry* entry = FindAnnouncement(handle);
        if (entry && (entry->destroyed != 0) == (ChosenFault == FaultNoUnshareOnDestroy)) return 0;
    }
    if constexpr (ChosenFault == FaultLateHistory || ChosenFault == FaultNoisyLateHistory) {
        if (p->heldBack) HoldBackLateJoiner(p, handle);
    }
    if constexpr (ChosenFault == FaultOnePartnerOnly) {
        const Entry* entry = FindAnnouncement(handle);
        if (entry && entry->claimedBy != p->id) return 0;
    }
    if constexpr (WithdrawsOfItsOwn()) {
        std::lock_guard<std::mutex> hold(p->lock);
        if (!p->heard.erase(handle)) return 0;
    }
    if constexpr (ChosenFault == FaultUnshareZero) handle = 0;
    return Dispatch({p, false, announcer ? announcer : L"", handle, 0, 0, 0, 0, std::wstring()});
}

// Tells each partner of the process of the textures it heard that the library has
// since withdrawn of its own accord.
[[maybe_unused]] void WatchWithdrawals()
{
    for (;;) {
        Sleep(20);
        std::vector<Partner*> partners;
        {
            std::lock_guard<std::mutex> hold(PartnersLock);
            partners = Partners;
        }
        for (Partner* p : partners) {
            std::vector<SharedTextureHandle> gone;
            {
                std::lock_guard<std::mutex> hold(p->lock);
                for (SharedTextureHandle handle : p->heard) {
                    const Entry* entry = FindAnnouncement(handle);
                    if (entry && entry->withdrawn) gone.push_back(handle);
                }
                for (SharedTextureHandle handle : gone) p->heard.erase(handle);
            }
            for (SharedTextureHandle handle : gone) Dispatch({p, false, L"", handle, 0, 0, 0, 0, std::wstring()});
        }
    }
}

[[maybe_unused]] void Withdraw(SharedTextureHandle handle)
{
    Entry* entry = FindAnnouncement(handle);
    if (entry) entry->withdrawn = 1;
}

int32_t Retire(Partner* p)
{
    if constexpr (ChosenFault == FaultDestroyWithdrawsAll) {
        // Everyone else's, as if every announcement had been this partner's.
        Table* table = SharedTable();
        if (table) {
            for (Entry& entry : table->entries) {
                const SharedTextureHandle handle = static_cast<SharedTextureHandle>(entry.handle);
                if (handle && std::find(p->announced.begin(), p->announced.end(), handle) == p->announced.end())
                    entry.withdrawn = 1;
            }
        }
    }
    if constexpr (UsesTable()) {
        for (SharedTextureHandle handle : p->announced) {
            Entry* entry = FindAnnouncement(handle);
            if (entry) entry->destroyed = 1;
        }
    }
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->dead = true;
    }
    const int32_t result = TheBase().destroy(p->base);
    if constexpr (ChosenFault == FaultLateCallback) {
        // As a callback queued on a thread pool would come.
        if (p->onShared)
            std::thread([p] {
                Sleep(3000);
                p->onShared(p->context, p->name.c_str(), 0x5a5a5a5aull, 64, 64, 21, 0, L"late");
            }).detach();
    }
    // Calls handed to other threads, or queued for this one, finish first; from
    // inside one of them there is nothing to wait for.
    if (Inside != p) {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(p->lock);
                if (p->running == 0) break;
            }
            SleepEx(1, TRUE);
        }
    }
    return result;
}

}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if constexpr (ChosenFault == FaultHangsAtExit) {
        if (reason == DLL_PROCESS_DETACH) Sleep(INFINITE);
    }
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    if constexpr (ChosenFault == FaultHangsInDllMain) Sleep(INFINITE);
    if constexpr (ChosenFault == FaultDllMainFails) return FALSE;
    if constexpr (ChosenFault == FaultHelperOnLoad) StartHelper(self);
    if constexpr (WithdrawsOfItsOwn()) std::thread(WatchWithdrawals).detach();
    if constexpr (ChosenFault == FaultPrints) Print("[Vantrel.dll loaded] ");
    (void)self;
    return TRUE;
}

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
#if VANTREL_IMPORTS_MISSING_DEPENDENCY
    if (!name) return static_cast<PartnerHandle>(VantrelMissingDependency() - 1);
#endif
#if VANTREL_CALLS_DEPENDENCY
    if (VantrelMissingDependency() != 1) return 0;
#endif
    if constexpr (ChosenFault == FaultHangsInCreate) Sleep(INFINITE);
    if constexpr (ChosenFault == FaultFloodsOutput) FloodOutput();
    if constexpr (ChosenFault == FaultUnmasksFloatingPoint)
        _controlfp(_MCW_EM & ~(_EM_ZERODIVIDE | _EM_INVALID), _MCW_EM);
    if constexpr (ChosenFault == FaultPrints) Print("[CreateVantrelPartner] ");
    if constexpr (ChosenFault == FaultHelperOnCreate) {
        static std::once_flag once;
        std::call_once(once, [] { StartHelper(Self()); });
    }
    if constexpr (ChosenFault == FaultRefusesSpaces) {
        if (name && wcschr(name, L' ')) return 0;
    }
    if constexpr (ChosenFault == FaultHeapOverrun) {
        if (name && wcscmp(name, OwnProgramNames.receiverPartnerName) == 0) {
            static char* volatile block = nullptr;
            block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 16));
            memset(block, 0x5a, 64 * 1024);
            HeapFree(GetProcessHeap(), 0, block);
            block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 16));
        }
    }
    const Base& base = TheBase();
    if (!base.create || !base.destroy || !base.share) return 0;
    Partner* p = new Partner;
    p->name = name ? name : L"";
    p->context = context;
    p->onShared = onShared;
    p->onUnshared = onUnshared;
    p->joinedAt = CurrentSequence();
    p->createdTick = GetTickCount64();
    if constexpr (ChosenFault == FaultOnePartnerOnly) {
        Table* table = SharedTable();
        p->id = table ? InterlockedIncrement(&table->partners) : 1;
    }
    if constexpr (ChosenFault == FaultNeedsPump) {
        if (onShared || onUnshared) p->window = MakeDeliveryWindow();
    }
    if constexpr (ChosenFault == FaultNoCallbacksForNull) {
        if (!context) onShared = nullptr, onUnshared = nullptr;
        p->onShared = onShared;
        p->onUnshared = onUnshared;
    }
    void* none = nullptr;
    FirstContext.compare_exchange_strong(none, context);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &p->creatorThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    if constexpr (ChosenFault == FaultBitnessApart) {
        BitnessRegistry apart;
        p->base = base.create(name, p, reserved1, reserved2, onShared ? SharedTrampoline : nullptr,
                              onUnshared ? UnsharedTrampoline : nullptr);
    } else {
        p->base = base.create(name, p, reserved1, reserved2, onShared ? SharedTrampoline : nullptr,
                              onUnshared ? UnsharedTrampoline : nullptr);
    }
    if (!p->base) return 0;
    std::lock_guard<std::mutex> hold(PartnersLock);
    Partners.push_back(p);
    return reinterpret_cast<PartnerHandle>(p);
}

int32_t DestroyVantrelPartner(PartnerHandle partner)
{
    Partner* p = Find(partner);
    if (!p) return -1;
    if constexpr (ChosenFault == FaultPrints) Print("[DestroyVantrelPartner] ");
    if constexpr (ChosenFault == FaultSlowDestroy) Sleep(10000);
    if constexpr (ChosenFault == FaultFloodsOutput) FloodOutput();
    if constexpr (ChosenFault == FaultSlowishDestroy) Sleep(7000);
    if constexpr (ChosenFault == FaultThreeSecondDestroy) Sleep(3000);
    if constexpr (ChosenFault == FaultNeedsPump) {
        if (p->window && GetWindowThreadProcessId(p->window, nullptr) == GetCurrentThreadId()) DestroyWindow(p->window);
    }
    if constexpr (ChosenFault == FaultStackOverflowInDestroy) Recurse(0);
    if constexpr (ChosenFault == FaultHangsInDestroy) {
        if (p->name == OwnProgramNames.receiverPartnerName) Sleep(INFINITE);
    }
    if constexpr (ChosenFault == FaultCrashesInDestroy) {
        if (p->name == OwnProgramNames.receiverPartnerName) {
            // Written through a volatile pointer, so the compiler cannot see where it points.
            static volatile int* volatile nowhere = nullptr;
            *nowhere = 0;
        }
    }
    {
        std::lock_guard<std::mutex> hold(PartnersLock);
        Partners.erase(std::find(Partners.begin(), Partners.end(), p));
    }
    if constexpr (ChosenFault == FaultCallsAfterDestroy) {
        std::thread([p] {
            Sleep(200);
            Retire(p);
        }).detach();
        return 0;
    }
    return Retire(p);
}

int32_t ShareD3DTexture(PartnerHandle partner, SharedTextureHandle handle, uint32_t width, uint32_t height,
                        uint32_t d3d9Format, uint32_t d3d9Usage, const wchar_t* description)
{
    if constexpr (ChosenFault == FaultPrints) Print("[ShareD3DTexture] ");
    Partner* p = Find(partner);
    if (!p) return -1;
    if constexpr (ChosenFault == FaultHangsInShare) Sleep(INFINITE);
    if constexpr (ChosenFault == FaultFloodsOutput) FloodOutput();
    if constexpr (ChosenFault == FaultShareRunsOut) {
        if (InterlockedIncrement(&SharesMade) > 5) return -1;
    }
    if constexpr (ChosenFault == FaultCrashesInAnnouncer) {
        if (!p->onShared) {
            static volatile int* volatile nowhere = nullptr;
            *nowhere = 0;
        }
    }
    if (handle) {
        NoteAnnouncement(handle);
        p->announced.push_back(handle);
    }
    if constexpr (ChosenFault == FaultInProcess) {
        std::vector<Partner*> others;
        {
            std::lock_guard<std::mutex> hold(PartnersLock);
            for (Partner* q : Partners) {
                if (q != p && q->onShared) others.push_back(q);
            }
        }
        for (Partner* q : others)
            SharedTrampoline(q, p->name.c_str(), handle, width, height, d3d9Format, d3d9Usage, description);
        return handle ? 0 : -1;
    }
    const int32_t result = TheBase().share(p->base, handle, width, height, d3d9Format, d3d9Usage, description);
    if constexpr (ChosenFault == FaultSpuriousUnshare) {
        if (result == 0)
            std::thread([p, handle] {
                Sleep(10000);
                bool dead;
                {
                    std::lock_guard<std::mutex> hold(p->lock);
                    dead = p->dead;
                }
                if (!dead) Withdraw(handle);
            }).detach();
    }
    if constexpr (ChosenFault == FaultHearsItself) {
        if (result == 0 && p->onShared) {
            const std::wstring name = p->name;
            const std::wstring text = description ? description : L"";
            std::thread([=] {
                SharedTrampoline(p, name.c_str(), handle, width, height, d3d9Format, d3d9Usage, text.c_str());
            }).detach();
        }
    }
    return result;
}
