// Checks of the partner library: announcements between processes, their end, and
// what a client may rely on about its callbacks.
#include "checks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdio.h>
#include <vector>

#include "child_process.h"

const CheckInfo Checks[] = {
    {"create", CheckKind::Required, 30000},
    {"shared", CheckKind::Required, 40000},
    {"unshare-on-destroy", CheckKind::Required, 40000},
    {"quiet-after-destroy", CheckKind::Required, 60000},
    {"five-announcers", CheckKind::Required, 60000},
    {"interop", CheckKind::Required, 40000},
    {"late-joiner", CheckKind::Expected, 40000},
    {"unshare-on-exit", CheckKind::Expected, 60000},
    {"not-self", CheckKind::Expected, 40000},
    {"callback-threads", CheckKind::Expected, 60000},
    {"arguments", CheckKind::Expected, 40000},
    {"latency", CheckKind::Expected, 90000},
    {"interop-texels", CheckKind::Expected, 40000},
};
const size_t CheckCount = sizeof(Checks) / sizeof(Checks[0]);

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Milliseconds(LONGLONG from, LONGLONG to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to - from) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string FormatMs(double ms)
{
    char text[32];
    snprintf(text, sizeof(text), ms < 10.0 ? "%.2f ms" : "%.0f ms", ms < 0.0 ? 0.0 : ms);
    return text;
}

const char* ResultName(Result result)
{
    return result == Result::Pass ? "pass" : result == Result::Skipped ? "skipped" : "fail";
}

std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

namespace {

// The programs' own partner names, for the creation check.
const wchar_t* const kReceiverName = L"Vantrel RECEIVER test 64bit";
const wchar_t* const kSenderName = L"Vantrel sender test 64 BIT";
const wchar_t* const kListenerName = L"vantrel-check-listener";
const char* const kAnnouncerName = "vantrel-check-announcer";

const DWORD kArrivalMs = 5000;
const DWORD kReplyMs = 15000;
// A well-behaved library hands an announcement or an unshare on within this.
const double kLatencyLimitMs = 500.0;

Outcome Pass(const std::string& detail)
{
    return {Result::Pass, detail};
}
Outcome Fail(const std::string& detail)
{
    return {Result::Fail, detail};
}
Outcome Skip(const std::string& detail)
{
    return {Result::Skipped, detail};
}

const char* const kNoListener = "CreateVantrelPartner gave 0 for the listener";
const char* const kNothingArrived = "not judged: no announcement reached the listener (see the shared check)";

// Fake but distinct handle values: the partner library only passes them on. The
// process id keeps runs side by side apart.
SharedTextureHandle NextHandle()
{
    static SharedTextureHandle next = 0x5600000000000000ull | (static_cast<uint64_t>(GetCurrentProcessId()) << 20);
    return ++next;
}

struct Announcement {
    SharedTextureHandle handle;
    uint32_t width, height, format, usage;
    std::wstring description;
};

Announcement ScreenOutput(SharedTextureHandle handle)
{
    // What the sender announces: its back buffer's size, A32B32G32R32F, render target.
    return {handle, 320, 240, 116, 1, L"screen output"};
}

struct Heard {
    bool shared = false;
    void* context = nullptr;
    std::wstring announcer;
    SharedTextureHandle handle = 0;
    uint32_t width = 0, height = 0, format = 0, usage = 0;
    std::wstring description;
    LONGLONG at = 0;
};

std::wstring Bounded(const wchar_t* text)
{
    if (!text) return L"(null)";
    return std::wstring(text, wcsnlen(text, 4096));
}

// A partner with both callbacks in this process. The callbacks find it through a
// global rather than their first argument, which only some checks may rely on.
class Listener {
public:
    explicit Listener(const VantrelLibrary& library, DWORD pauseMs = 0, int pausedCallbacks = 400)
        : library_(library), pauseMs_(pauseMs), pausedCallbacks_(pausedCallbacks)
    {
    }
    ~Listener()
    {
        if (partner_) Leave();
        if (Active == this) Active = nullptr;
    }

    bool Join(const wchar_t* name)
    {
        creatorThread_ = GetCurrentThreadId();
        returned_ = false;
        Active = this;
        partner_ = library_.create(name, this, 0, 0, OnShared, OnUnshared);
        return partner_ != 0;
    }

    void Leave()
    {
        library_.destroy(partner_);
        returned_ = true;
        partner_ = 0;
    }

    PartnerHandle Partner() const { return partner_; }

    bool Find(bool shared, SharedTextureHandle handle, Heard* out = nullptr)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Heard& h : heard_) {
            if (h.shared != shared || h.handle != handle) continue;
            if (out) *out = h;
            return true;
        }
        return false;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return heard_.size();
    }

    size_t Threads()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return threads_.size();
    }

    std::atomic<long> overlaps{0};
    std::atomic<long> onCreatorThread{0};
    std::atomic<long> afterDestroy{0};

    static int32_t OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description)
    {
        Listener* listener = Active;
        if (!listener) return 0;
        Heard h;
        h.shared = true;
        h.context = context;
        h.announcer = Bounded(announcer);
        h.handle = handle;
        h.width = width;
        h.height = height;
        h.format = format;
        h.usage = usage;
        h.description = Bounded(description);
        listener->Record(h);
        return 0;
    }

    static int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle)
    {
        Listener* listener = Active;
        if (!listener) return 0;
        Heard h;
        h.context = context;
        h.announcer = Bounded(announcer);
        h.handle = handle;
        listener->Record(h);
        return 0;
    }

private:
    void Record(Heard& h)
    {
        h.at = Now();
        bool late = returned_;
        if (inFlight_.fetch_add(1) > 0) ++overlaps;
        if (GetCurrentThreadId() == creatorThread_) ++onCreatorThread;
        {
            std::lock_guard<std::mutex> hold(lock_);
            heard_.push_back(h);
            threads_.insert(GetCurrentThreadId());
        }
        // A pause widens the window in which a destroy or a second callback could
        // wrongly meet this one. Only early on: a backlog of paused callbacks on the
        // main thread would keep the check from ending.
        if (pauseMs_ && ++paused_ <= pausedCallbacks_) Sleep(pauseMs_);
        late = late || returned_;
        if (late) ++afterDestroy;
        inFlight_.fetch_sub(1);
        SetEvent(WakeEvent);
    }

    static std::atomic<Listener*> Active;
    const VantrelLibrary& library_;
    DWORD pauseMs_;
    int pausedCallbacks_;
    PartnerHandle partner_ = 0;
    DWORD creatorThread_ = 0;
    std::atomic<bool> returned_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> paused_{0};
    std::mutex lock_;
    std::vector<Heard> heard_;
    std::set<DWORD> threads_;
};

std::atomic<Listener*> Listener::Active{nullptr};

// ---- The announcing processes ----

std::string Field(const std::string& line, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos) return std::string();
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}

std::string StartAnnouncerProcess(ChildProcess& actor, const std::wstring& folder)
{
    if (!actor.Start(L"--role actor --dir \"" + folder + L"\"", nullptr))
        return "an announcer process could not be started (error " + std::to_string(GetLastError()) + ")";
    return std::string();
}

std::string Create(ChildProcess& actor, const char* name = kAnnouncerName)
{
    std::string line;
    if (!actor.Send(std::string("create\t") + name) || !actor.Expect("created", kReplyMs, &line))
        return "the announcer process did not answer";
    if (Field(line, 1) != "1") return "CreateVantrelPartner gave 0 in the announcer process";
    return std::string();
}

std::string StartAnnouncer(ChildProcess& actor, const std::wstring& folder)
{
    std::string error = StartAnnouncerProcess(actor, folder);
    return error.empty() ? Create(actor) : error;
}

std::string Share(ChildProcess& actor, const Announcement& a, LONGLONG* at = nullptr)
{
    std::string line;
    const std::string command = "share\t" + std::to_string(a.handle) + "\t" + std::to_string(a.width) + "\t" +
                                std::to_string(a.height) + "\t" + std::to_string(a.format) + "\t" +
                                std::to_string(a.usage) + "\t" + ToUtf8(a.description);
    if (!actor.Send(command) || !actor.Expect("shared", kReplyMs, &line)) return "the announcer process did not answer";
    if (at) *at = _strtoi64(Field(line, 2).c_str(), nullptr, 10);
    return std::string();
}

std::string Destroy(ChildProcess& actor, LONGLONG* before = nullptr)
{
    std::string line;
    if (!actor.Send("destroy") || !actor.Expect("destroyed", kReplyMs, &line))
        return "the announcer process did not answer";
    if (before) *before = _strtoi64(Field(line, 2).c_str(), nullptr, 10);
    return std::string();
}

std::string Flood(ChildProcess& actor, DWORD limitMs)
{
    std::string line;
    // Far from the other handles of this run.
    const SharedTextureHandle first = NextHandle() + (static_cast<uint64_t>(GetTickCount()) << 8) % 0x10000000ull;
    if (!actor.Send("flood\t" + std::to_string(first) + "\t" + std::to_string(limitMs)) ||
        !actor.Expect("flooding", kReplyMs, &line))
        return "the announcer process did not answer";
    return std::string();
}

void StopFlood(ChildProcess& actor)
{
    std::string line;
    if (actor.Send("stop")) actor.Expect("stopped", kReplyMs, &line);
}

void Pause(DWORD ms)
{
    WaitUntil(ms, [] { return false; });
}

bool ProcessEnded(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// The common start of a check: a listener here, an announcer in a process of its
// own, and `a` announced there. Empty on success.
std::string ListenAndAnnounce(Listener& listener, ChildProcess& actor, const std::wstring& folder,
                              const Announcement& a, LONGLONG* at = nullptr)
{
    if (!listener.Join(kListenerName)) return kNoListener;
    std::string error = StartAnnouncer(actor, folder);
    if (error.empty()) error = Share(actor, a, at);
    return error;
}

// ---- The checks ----

Outcome CheckCreate(const VantrelLibrary& library, const std::wstring&)
{
    const PartnerHandle withCallbacks =
        library.create(kReceiverName, nullptr, 0, 0, Listener::OnShared, Listener::OnUnshared);
    const PartnerHandle without = library.create(kSenderName, nullptr, 0, 0, nullptr, nullptr);
    if (withCallbacks) library.destroy(withCallbacks);
    if (without) library.destroy(without);
    std::string missing;
    if (!withCallbacks) missing = "with callbacks (as the receiver, \"" + ToUtf8(kReceiverName) + "\")";
    if (!without)
        missing +=
            (missing.empty() ? "" : " and ") + std::string("without (as the sender, \"") + ToUtf8(kSenderName) + "\")";
    if (!missing.empty()) return Fail("CreateVantrelPartner gave 0 " + missing);
    return Pass("non-zero with callbacks (as the receiver) and without (as the sender)");
}

Outcome CheckShared(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    ChildProcess actor;
    const Announcement a = ScreenOutput(NextHandle());
    LONGLONG at = 0;
    const std::string error = ListenAndAnnounce(listener, actor, folder, a, &at);
    if (!error.empty()) return Fail(error);
    Heard heard;
    if (WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle, &heard); }))
        return Pass("the handle arrived as the third argument after " + FormatMs(Milliseconds(at, heard.at)));
    const size_t others = listener.Count();
    if (others)
        return Fail(std::to_string(others) + " callbacks came, none with the announced handle " + Hex(a.handle) +
                    " as its third argument");
    return Fail("no TextureSharedCallback within 5 s of an announcement in another process");
}

Outcome CheckUnshareOnDestroy(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    ChildProcess actor;
    const Announcement a = ScreenOutput(NextHandle());
    std::string error = ListenAndAnnounce(listener, actor, folder, a);
    if (!error.empty()) return Fail(error);
    if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle); })) return Skip(kNothingArrived);
    LONGLONG destroyed = 0;
    error = Destroy(actor, &destroyed);
    if (!error.empty()) return Fail(error);
    Heard heard;
    // The announcer's process stays alive, so only its destroy can bring the unshare.
    if (WaitUntil(kArrivalMs, [&] { return listener.Find(false, a.handle, &heard); }))
        return Pass("the same handle came back " + FormatMs(Milliseconds(destroyed, heard.at)) +
                    " after DestroyVantrelPartner");
    return Fail("no TextureUnsharedCallback with the handle within 5 s of the announcer's DestroyVantrelPartner");
}

Outcome CheckQuietAfterDestroy(const VantrelLibrary& library, const std::wstring& folder)
{
    // Partners destroyed while announcements keep coming from two processes.
    ChildProcess floods[2];
    for (ChildProcess& flood : floods) {
        std::string error = StartAnnouncerProcess(flood, folder);
        if (error.empty()) error = Flood(flood, 30000);
        if (!error.empty()) return Fail(error);
    }
    Listener listener(library, 2);
    const int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        if (!listener.Join(kListenerName)) return Fail(kNoListener);
        const size_t before = listener.Count();
        if (!WaitUntil(2 * kArrivalMs, [&] { return listener.Count() >= before + 3; })) return Skip(kNothingArrived);
        listener.Leave();
        Pause(300);
    }
    for (ChildProcess& flood : floods) StopFlood(flood);
    const long late = listener.afterDestroy.load();
    if (late)
        return Fail(std::to_string(late) + " callbacks ran after DestroyVantrelPartner had returned (" +
                    std::to_string(kRounds) + " partners destroyed amid announcements)");
    return Pass(std::to_string(kRounds) + " partners destroyed amid " + std::to_string(listener.Count()) +
                " callbacks; none ran after the destroy returned");
}

Outcome CheckFiveAnnouncers(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    const int kAnnouncers = 5;
    ChildProcess actors[kAnnouncers];
    std::vector<Announcement> announced;
    std::vector<LONGLONG> times(kAnnouncers);
    for (ChildProcess& actor : actors) {
        const std::string error = StartAnnouncerProcess(actor, folder);
        if (!error.empty()) return Fail(error);
    }
    for (int i = 0; i < kAnnouncers; ++i) {
        announced.push_back(ScreenOutput(NextHandle()));
        std::string error = Create(actors[i]);
        if (error.empty()) error = Share(actors[i], announced.back(), &times[static_cast<size_t>(i)]);
        if (!error.empty()) return Fail(error);
    }
    auto arrived = [&] {
        int count = 0;
        for (const Announcement& a : announced) count += listener.Find(true, a.handle) ? 1 : 0;
        return count;
    };
    WaitUntil(2 * kArrivalMs, [&] { return arrived() == kAnnouncers; });
    const int count = arrived();
    if (count == 0) return Skip(kNothingArrived);
    if (count < kAnnouncers)
        return Fail("only " + std::to_string(count) + " of " + std::to_string(kAnnouncers) +
                    " announcements from separate processes reached the listener within 10 s");
    double slowest = 0.0;
    for (int i = 0; i < kAnnouncers; ++i) {
        Heard heard;
        listener.Find(true, announced[static_cast<size_t>(i)].handle, &heard);
        slowest = std::max(slowest, Milliseconds(times[static_cast<size_t>(i)], heard.at));
    }
    return Pass("5 of 5 arrived, the slowest after " + FormatMs(slowest));
}

Outcome CheckLateJoiner(const VantrelLibrary& library, const std::wstring& folder)
{
    ChildProcess actor;
    std::string error = StartAnnouncer(actor, folder);
    const Announcement before = ScreenOutput(NextHandle());
    const Announcement after = ScreenOutput(NextHandle());
    if (error.empty()) error = Share(actor, before);
    if (!error.empty()) return Fail(error);
    Pause(200);
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    const LONGLONG joined = Now();
    // One made after joining tells a library that delivers nothing from one that
    // forgets what came before.
    error = Share(actor, after);
    if (!error.empty()) return Fail(error);
    Heard heard;
    WaitUntil(kArrivalMs, [&] { return listener.Find(true, before.handle) && listener.Find(true, after.handle); });
    if (listener.Find(true, before.handle, &heard))
        return Pass("the earlier announcement arrived " + FormatMs(Milliseconds(joined, heard.at)) + " after joining");
    if (!listener.Find(true, after.handle)) return Skip(kNothingArrived);
    return Fail("an announcement made before the listener joined never reached it; one made after did");
}

Outcome CheckUnshareOnExit(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    std::string figures;
    std::string failures;
    for (const bool killed : {false, true}) {
        const char* how = killed ? "killed" : "ending normally";
        ChildProcess actor;
        std::string error = StartAnnouncer(actor, folder);
        const Announcement a = ScreenOutput(NextHandle());
        if (error.empty()) error = Share(actor, a);
        if (!error.empty()) return Fail(error);
        if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle); })) return Skip(kNothingArrived);
        // Timed from the request to end, since the end itself is seen only after
        // a good library has already acted on it.
        const LONGLONG ended = Now();
        if (killed)
            TerminateProcess(actor.Process(), 1);
        else
            actor.Send("exit");
        if (!WaitUntil(kReplyMs, [&] { return ProcessEnded(actor.Process()); }))
            return Fail("the announcer process did not end");
        Heard heard;
        if (WaitUntil(kArrivalMs, [&] { return listener.Find(false, a.handle, &heard); })) {
            figures +=
                (figures.empty() ? "" : ", ") + std::string(how) + ": " + FormatMs(Milliseconds(ended, heard.at));
        } else {
            failures += (failures.empty() ? "" : "; ") +
                        std::string("no unshare within 5 s of the announcer's process ") +
                        (killed ? "being killed" : "ending normally");
        }
    }
    if (!failures.empty()) return Fail(failures);
    return Pass("unshare after the announcer's process was asked to end (" + figures + ")");
}

Outcome CheckNotSelf(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    const Announcement own = ScreenOutput(NextHandle());
    library.share(listener.Partner(), own.handle, own.width, own.height, own.format, own.usage,
                  own.description.c_str());
    ChildProcess actor;
    std::string error = StartAnnouncer(actor, folder);
    const Announcement other = ScreenOutput(NextHandle());
    if (error.empty()) error = Share(actor, other);
    if (!error.empty()) return Fail(error);
    // Hearing nothing of its own proves something only once others are heard.
    if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, other.handle); })) return Skip(kNothingArrived);
    Pause(500);
    if (listener.Find(true, own.handle)) return Fail("the announcer's own TextureSharedCallback got its own texture");
    return Pass("heard another process's texture, not its own");
}

Outcome CheckCallbackThreads(const VantrelLibrary& library, const std::wstring& folder)
{
    // Each of the first 100 callbacks lasts 20 ms: on a loaded machine the floods'
    // announcements come some 10 ms apart, and a shorter callback would end before a
    // library that calls back on many threads started the next one.
    Listener listener(library, 20, 100);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    ChildProcess floods[2];
    for (ChildProcess& flood : floods) {
        std::string error = StartAnnouncerProcess(flood, folder);
        if (error.empty()) error = Flood(flood, 3000);
        if (!error.empty()) return Fail(error);
    }
    WaitUntil(3000, [&] { return listener.Count() >= 400; });
    for (ChildProcess& flood : floods) StopFlood(flood);
    listener.Leave();
    const size_t count = listener.Count();
    if (count < 2) return Skip(kNothingArrived);
    std::string failures;
    if (listener.overlaps)
        failures = std::to_string(listener.overlaps.load()) + " callbacks began while another of the partner ran";
    if (listener.onCreatorThread)
        failures += (failures.empty() ? "" : "; ") + std::to_string(listener.onCreatorThread.load()) +
                    " callbacks ran on the main thread, which created the partner";
    const std::string figure =
        std::to_string(count) + " callbacks on " + std::to_string(listener.Threads()) + " thread(s)";
    if (!failures.empty()) return Fail(failures + " (" + figure + ")");
    return Pass(figure + ", none overlapping, none on the main thread");
}

Outcome CheckArguments(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    ChildProcess actor;
    std::string error = StartAnnouncer(actor, folder);
    // The sender's announcement, and one with other values and the longest
    // description, not all of it ASCII.
    std::wstring longest = L"Ausgabe \u00dcbersicht \u03a9 \u753b\u9762 \u2013 ";
    while (longest.size() < VANTREL_MAX_DESCRIPTION_LENGTH) longest += static_cast<wchar_t>(L'0' + longest.size() % 10);
    const Announcement announced[] = {ScreenOutput(NextHandle()), {NextHandle(), 1920, 1080, 21, 0x200, longest}};
    for (const Announcement& a : announced) {
        if (error.empty()) error = Share(actor, a);
    }
    if (!error.empty()) return Fail(error);
    auto all = [&](bool shared) {
        for (const Announcement& a : announced) {
            if (!listener.Find(shared, a.handle)) return false;
        }
        return true;
    };
    WaitUntil(kArrivalMs, [&] { return all(true); });
    error = Destroy(actor);
    if (!error.empty()) return Fail(error);
    WaitUntil(kArrivalMs, [&] { return all(false); });

    const std::wstring name = ToWide(kAnnouncerName);
    std::vector<std::string> wrong;
    int judged = 0;
    for (size_t i = 0; i < 2; ++i) {
        const Announcement& a = announced[i];
        const std::string which = i == 0 ? "\"screen output\"" : "the second texture";
        Heard s;
        if (listener.Find(true, a.handle, &s)) {
            ++judged;
            if (s.context != &listener) wrong.push_back("context of " + which);
            if (s.announcer != name) wrong.push_back("announcer of " + which + ": \"" + ToUtf8(s.announcer) + "\"");
            if (s.width != a.width || s.height != a.height)
                wrong.push_back("size of " + which + ": " + std::to_string(s.width) + " x " + std::to_string(s.height));
            if (s.format != a.format) wrong.push_back("format of " + which + ": " + std::to_string(s.format));
            if (s.usage != a.usage) wrong.push_back("usage of " + which + ": " + std::to_string(s.usage));
            if (s.description != a.description)
                wrong.push_back("description of " + which + ": \"" + ToUtf8(s.description) + "\" (" +
                                std::to_string(s.description.size()) + " of " + std::to_string(a.description.size()) +
                                " characters)");
        }
        Heard u;
        if (listener.Find(false, a.handle, &u)) {
            if (u.context != &listener) wrong.push_back("context of the unshare of " + which);
            if (u.announcer != name)
                wrong.push_back("announcer of the unshare of " + which + ": \"" + ToUtf8(u.announcer) + "\"");
        }
    }
    if (judged == 0) return Skip(kNothingArrived);
    if (!wrong.empty()) {
        std::string text = "not as announced: ";
        for (size_t i = 0; i < wrong.size(); ++i) text += (i ? "; " : "") + wrong[i];
        return Fail(text);
    }
    return Pass("context, announcer, size, format, usage and description as announced");
}

Outcome CheckLatency(const VantrelLibrary& library, const std::wstring& folder)
{
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    ChildProcess actor;
    std::string error = StartAnnouncerProcess(actor, folder);
    if (!error.empty()) return Fail(error);
    const int kRounds = 10;
    std::vector<double> shares, unshares;
    for (int round = 0; round < kRounds; ++round) {
        const Announcement a = ScreenOutput(NextHandle());
        LONGLONG shared = 0, destroyed = 0;
        error = Create(actor);
        if (error.empty()) error = Share(actor, a, &shared);
        if (!error.empty()) return Fail(error);
        Heard heard;
        if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle, &heard); })) {
            if (round == 0) return Skip(kNothingArrived);
            return Fail("announcement " + std::to_string(round + 1) + " did not arrive within 5 s");
        }
        shares.push_back(Milliseconds(shared, heard.at));
        error = Destroy(actor, &destroyed);
        if (!error.empty()) return Fail(error);
        if (!WaitUntil(kArrivalMs, [&] { return listener.Find(false, a.handle, &heard); })) {
            if (round == 0) return Skip("not judged: no unshare followed a destroy (see unshare-on-destroy)");
            return Fail("unshare " + std::to_string(round + 1) + " did not arrive within 5 s");
        }
        unshares.push_back(Milliseconds(destroyed, heard.at));
    }
    std::sort(shares.begin(), shares.end());
    std::sort(unshares.begin(), unshares.end());
    const std::string figure = "announcement median " + FormatMs(shares[kRounds / 2]) + ", max " +
                               FormatMs(shares.back()) + "; unshare median " + FormatMs(unshares[kRounds / 2]) +
                               ", max " + FormatMs(unshares.back()) + " (" + std::to_string(kRounds) + " rounds)";
    if (shares.back() > kLatencyLimitMs || unshares.back() > kLatencyLimitMs)
        return Fail("slower than " + FormatMs(kLatencyLimitMs) + ": " + figure);
    return Pass(figure);
}

}

int RunCheck(const std::string& id, const std::wstring& folder)
{
    typedef Outcome (*PartnerCheck)(const VantrelLibrary&, const std::wstring&);
    const struct {
        const char* id;
        PartnerCheck run;
    } partnerChecks[] = {
        {"create", CheckCreate},
        {"shared", CheckShared},
        {"unshare-on-destroy", CheckUnshareOnDestroy},
        {"quiet-after-destroy", CheckQuietAfterDestroy},
        {"five-announcers", CheckFiveAnnouncers},
        {"late-joiner", CheckLateJoiner},
        {"unshare-on-exit", CheckUnshareOnExit},
        {"not-self", CheckNotSelf},
        {"callback-threads", CheckCallbackThreads},
        {"arguments", CheckArguments},
        {"latency", CheckLatency},
    };
    Outcome outcome = Fail("unknown check");
    if (id == "interop") {
        outcome = CheckInterop(folder);
    } else if (id == "interop-texels") {
        outcome = CheckInteropTexels(folder);
    } else {
        for (const auto& check : partnerChecks) {
            if (id != check.id) continue;
            VantrelLibrary library;
            const std::string error = LoadVantrel(folder, &library);
            outcome = error.empty() ? check.run(library, folder) : Fail(error);
        }
    }
    std::string detail = outcome.detail;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    const std::string line = std::string("result\t") + ResultName(outcome.result) + "\t" + detail + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // Ends at once: a broken library's threads must not hold the result back.
    ExitProcess(0);
}
