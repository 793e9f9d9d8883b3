// Checks of the partner library: announcements between processes, their end, and
// what a client may rely on about its callbacks.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bounds.h"
#include "check_child.h"
#include "check_table.h"
#include "console_text.h"
#include "listener.h"
#include "partner_process.h"
#include "program_loop.h"
#include "program_names.h"
#include "reporting.h"
#include "text.h"
#include "wait.h"

namespace {

// The partner names of the programs of this checker's bitness, for the creation check.
const wchar_t* const ReceiverName = OwnProgramNames.receiverPartnerName;
const wchar_t* const SenderName = OwnProgramNames.senderPartnerName;

const char* const NoListener = "CreateVantrelPartner gave 0 for the listener";
// What to try when the library breaks a promise: the fault is in it, not in the
// installation or the programs.
const char* const TryAnother = "try another version of Vantrel.dll, or tell its maker";

// A broken promise, with what it means for the programs and what to try.
Outcome Broken(const std::string& what, const std::string& means)
{
    return Fail(what + ": " + means + "; " + TryAnother);
}
const char* const NothingArrived = "not judged: no announcement reached the listener (see the shared check)";

// How CheckUnshareOnExit ends an announcer's process: by asking it to exit, or through
// TerminateProcess, which leaves the process no chance to destroy its partner itself.
enum class ProcessEnd { Normally, Killed };

// Sits out the whole of `ms`. The condition never holds, so WaitUntil can end only by its time
// limit.
void Pause(DWORD ms)
{
    WaitUntil(ms, [] { return false; });
}

// Polls with a zero timeout, so that it can serve as a WaitUntil condition. A wait that fails
// counts as not ended, which lets the caller run into its own limit.
bool ProcessEnded(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Why no unshare with `handle` was heard, telling an unshare with another handle.
std::string NoUnshare(Listener& listener, SharedTextureHandle handle, const std::string& when)
{
    // An unshare with handle 0 shows that the callback itself works and only the handle was lost,
    // which is a different fault from silence. `when` is appended unchanged, so callers pass a
    // phrase such as "within ... of ...".
    if (listener.Find(Delivery::Unshared, 0))
        return "an unshare came with handle 0x0, not the announced " + Hex(handle) + ", " + when;
    return "no TextureUnsharedCallback with the handle " + when;
}

// Sets both processes announcing, each bounded by `limitMs`. It gives up at the first error, so
// after a failure the second process may not have been started; callers then end their check
// without calling StopFloods.
std::string StartFloods(PartnerProcess (&floods)[2], DWORD limitMs)
{
    for (PartnerProcess& flood : floods) {
        std::string error = flood.Start();
        if (error.empty()) error = flood.Flood(limitMs);
        if (!error.empty()) return error;
    }
    return std::string();
}

// Empty when the floods' calls all did what they should, else the first that did not.
std::string StopFloods(PartnerProcess (&floods)[2])
{
    // The loop goes on after an error so that the second process is stopped too; only the earliest
    // error is kept for the report.
    std::string first;
    for (PartnerProcess& flood : floods) {
        const std::string error = flood.StopFlood();
        if (first.empty()) first = error;
    }
    return first;
}

// Nothing reached a partner that joined later within ArrivalMs: whether something
// came later, or never, while `early`, there before, heard the announcement.
Outcome LateOrNever(Listener& listener, Bystander& early, LONGLONG joined, SharedTextureHandle before)
{
    // Only the earlier announcement tells: a callback with any other handle says
    // nothing of when that one came.
    Heard first;
    if (WaitUntil(LateJoinerWatchMs - ArrivalMs, [&] { return listener.Find(Delivery::Shared, before, &first); }))
        return Broken("the earlier announcement reached a partner that joined later " +
                          FormatMs(Milliseconds(joined, first.at)) + " after it joined, not within " + Bound(ArrivalMs),
                      "a receiver started after a sender shows nothing for as long");
    if (early.Heard(before))
        return Broken("a partner that joined later heard nothing within " + Bound(LateJoinerWatchMs) +
                          "; one there before the announcement heard it",
                      "a receiver started after a sender shows nothing until the sender restarts");
    return Skip(NothingArrived);
}

// Adds to `wrong` what the callbacks for `a` brought otherwise than announced;
// false when no TextureSharedCallback came for it.
bool NotAsAnnounced(Listener& listener, const Announcement& a, const std::string& which,
                    std::vector<std::string>* wrong)
{
    const std::wstring name = SenderName;
    // The programs give no context, so a callback must bring none.
    auto context = [&](void* got) { return ": " + Hex(reinterpret_cast<uintptr_t>(got)) + ", not the null given"; };
    Heard s;
    const bool heard = listener.Find(Delivery::Shared, a.handle, &s);
    if (heard) {
        if (s.context) wrong->push_back("context of " + which + context(s.context));
        if (s.announcer != name) wrong->push_back("announcer of " + which + ": \"" + ToUtf8(s.announcer) + "\"");
        if (s.width != a.width || s.height != a.height)
            wrong->push_back("size of " + which + ": " + std::to_string(s.width) + " x " + std::to_string(s.height));
        if (s.format != a.format) wrong->push_back("format of " + which + ": " + std::to_string(s.format));
        if (s.usage != a.usage) wrong->push_back("usage of " + which + ": " + std::to_string(s.usage));
        if (s.description != a.description)
            wrong->push_back("description of " + which + ": \"" + ToUtf8(s.description) + "\" (" +
                             std::to_string(s.description.size()) + " of " + std::to_string(a.description.size()) +
                             " characters)");
    }
    Heard u;
    if (listener.Find(Delivery::Unshared, a.handle, &u)) {
        if (u.context) wrong->push_back("context of the unshare of " + which + context(u.context));
        if (u.announcer != name)
            wrong->push_back("announcer of the unshare of " + which + ": \"" + ToUtf8(u.announcer) + "\"");
    }
    return heard;
}

// The common start of a check: a listener here, an announcer in a process of its
// own, and `a` announced there. Empty on success.
std::string ListenAndAnnounce(Listener& listener, PartnerProcess& actor, const Announcement& a, LONGLONG* at = nullptr)
{
    if (!listener.Join()) return NoListener;
    std::string error = actor.Join();
    if (error.empty()) error = actor.Share(a, at);
    return error;
}

}

Outcome CheckCreate(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    PartnerHandle withCallbacks = 0, without = 0;
    OnMainThread([&] {
        withCallbacks = library.Create(ReceiverName, nullptr, Listener::OnShared, Listener::OnUnshared);
        without = library.Create(SenderName, nullptr, nullptr, nullptr);
        if (withCallbacks) library.Destroy(withCallbacks);
        if (without) library.Destroy(without);
    });
    std::string missing;
    if (!withCallbacks) missing = "with callbacks (as the receiver, \"" + ToUtf8(ReceiverName) + "\")";
    if (!without)
        missing +=
            (missing.empty() ? "" : " and ") + std::string("without (as the sender, \"") + ToUtf8(SenderName) + "\")";
    if (!missing.empty()) {
        // Every other check makes partners as the programs do, and would only meet the same.
        Outcome outcome = Fail("CreateVantrelPartner gave 0 " + missing + ": neither program can join its partners");
        outcome.fault = CallFault::Failed;
        outcome.call = CallName(CallCreatePartner);
        return outcome;
    }
    return Pass("non-zero with callbacks (as the receiver) and without (as the sender)");
}

Outcome CheckShared(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    PartnerProcess actor(context.folder);
    const Announcement a = ScreenOutput(NextHandle());
    LONGLONG at = 0;
    const std::string error = ListenAndAnnounce(listener, actor, a, &at);
    if (!error.empty()) return Fail(error);
    Heard heard;
    if (WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Shared, a.handle, &heard); })) {
        // At most once, as the header promises: a second delivery may come a little later.
        Pause(RepeatWatchMs);
        const size_t times = listener.CountOf(Delivery::Shared, a.handle);
        if (times > 1)
            return Broken("TextureSharedCallback came " + std::to_string(times) + " times for one announcement",
                          "a receiver would fill a second face with the same picture");
        return Pass("the handle arrived as the third argument after " + FormatMs(Milliseconds(at, heard.at)));
    }
    const size_t others = listener.Count();
    if (others)
        return Broken(Counted(others, "callback") + (others == 1 ? " came, not" : " came, none") +
                          " with the announced handle " + Hex(a.handle) + " as its third argument",
                      "a receiver would open nothing of a running sender");
    return Broken("no TextureSharedCallback within " + Bound(ArrivalMs) + " of an announcement in another process",
                  "a receiver would show nothing of a running sender");
}

Outcome CheckUnshareOnDestroy(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    PartnerProcess actor(context.folder);
    const Announcement a = ScreenOutput(NextHandle());
    std::string error = ListenAndAnnounce(listener, actor, a);
    if (!error.empty()) return Fail(error);
    if (!WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Shared, a.handle); })) return Skip(NothingArrived);
    LONGLONG destroyed = 0;
    error = actor.Destroy(&destroyed);
    if (!error.empty()) return Fail(error);
    Heard heard;
    // The announcer's process stays alive, so only its destroy can bring the unshare.
    if (WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Unshared, a.handle, &heard); })) {
        Pause(RepeatWatchMs);
        const size_t times = listener.CountOf(Delivery::Unshared, a.handle);
        if (times > 1)
            return Broken("TextureUnsharedCallback came " + std::to_string(times) + " times for one destroy",
                          "a receiver could drop a texture it had since been given again");
        return Pass("the same handle came back " + FormatMs(Milliseconds(destroyed, heard.at)) +
                    " after DestroyVantrelPartner");
    }
    return Broken(
        NoUnshare(listener, a.handle, "within " + Bound(ArrivalMs) + " of the announcer's DestroyVantrelPartner"),
        "a receiver would keep showing a sender that has closed");
}

Outcome CheckQuietAfterDestroy(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    // Partners destroyed while announcements keep coming from two processes.
    PartnerProcess floods[2] = {PartnerProcess(context.folder), PartnerProcess(context.folder)};
    std::string error = StartFloods(floods, QuietFloodMs);
    if (!error.empty()) return Fail(error);
    Listener listener(library, QuietCallbackMs, QuietSlowCallbacks);
    for (int round = 0; round < QuietRounds; ++round) {
        if (!listener.Join()) return Fail(NoListener);
        const size_t before = listener.Count();
        if (!WaitUntil(ManyArrivalMs, [&] { return listener.Count() >= before + QuietLeastCallbacks; })) {
            error = StopFloods(floods);
            if (!error.empty()) return Fail(error);
            return Skip("not judged: fewer than " + std::to_string(QuietLeastCallbacks) + " callbacks came within " +
                        Bound(ManyArrivalMs) + " while two processes announced");
        }
        listener.Leave();
        Pause(BetweenJoinsMs);
    }
    error = StopFloods(floods);
    if (!error.empty()) return Fail(error);
    // Only watching from here on: the next check may start beside this one.
    if (context.channel) context.channel->WriteLine(AsideLine);
    Pause(LateWatchMs);
    const std::string watched = "watched for " + Bound(LateWatchMs) + " after the last destroy";
    const long late = listener.afterDestroy.load();
    if (late)
        return Fail(Counted(static_cast<size_t>(late), "callback") + " ran after DestroyVantrelPartner had returned (" +
                    std::to_string(QuietRounds) + " partners destroyed amid announcements, " + watched +
                    "): a receiver that closes could crash in them; " + TryAnother);
    return Pass(std::to_string(QuietRounds) + " partners destroyed amid " + Counted(listener.Count(), "callback") +
                "; none ran after the destroy returned (" + watched + ")");
}

Outcome CheckFiveAnnouncers(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join()) return Fail(NoListener);
    std::vector<std::unique_ptr<PartnerProcess>> actors;
    std::vector<Announcement> announced;
    std::vector<LONGLONG> times(FiveAnnouncers);
    for (int i = 0; i < FiveAnnouncers; ++i) {
        actors.push_back(std::make_unique<PartnerProcess>(context.folder));
        const std::string error = actors.back()->Start();
        if (!error.empty()) return Fail(error);
    }
    for (int i = 0; i < FiveAnnouncers; ++i) {
        announced.push_back(ScreenOutput(NextHandle()));
        std::string error = actors[static_cast<size_t>(i)]->Create();
        if (error.empty())
            error = actors[static_cast<size_t>(i)]->Share(announced.back(), &times[static_cast<size_t>(i)]);
        if (!error.empty()) return Fail(error);
    }
    auto arrived = [&] {
        int count = 0;
        for (const Announcement& a : announced) count += listener.Find(Delivery::Shared, a.handle) ? 1 : 0;
        return count;
    };
    WaitUntil(ManyArrivalMs, [&] { return arrived() == FiveAnnouncers; });
    const int count = arrived();
    if (count == 0) return Skip(NothingArrived);
    if (count < FiveAnnouncers)
        return Broken("only " + std::to_string(count) + " of " + std::to_string(FiveAnnouncers) +
                          " announcements from separate processes reached the listener within " + Bound(ManyArrivalMs),
                      "a receiver would show fewer senders than are running");
    double slowest = 0.0;
    for (int i = 0; i < FiveAnnouncers; ++i) {
        Heard heard;
        listener.Find(Delivery::Shared, announced[static_cast<size_t>(i)].handle, &heard);
        slowest = std::max(slowest, Milliseconds(times[static_cast<size_t>(i)], heard.at));
    }
    return Pass(std::to_string(FiveAnnouncers) + " of " + std::to_string(FiveAnnouncers) +
                " arrived, the slowest after " + FormatMs(slowest));
}

Outcome CheckLateJoiner(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    // There before the announcement: whether announcements arrive at all.
    Bystander early(library);
    if (!early.Join()) return Fail("CreateVantrelPartner gave 0 for a partner with callbacks");
    PartnerProcess actor(context.folder);
    std::string error = actor.Join();
    const Announcement before = ScreenOutput(NextHandle());
    const Announcement after = ScreenOutput(NextHandle());
    if (error.empty()) error = actor.Share(before);
    if (!error.empty()) return Fail(error);
    Pause(BeforeJoiningMs);
    Listener listener(library);
    if (!listener.Join()) return Fail(NoListener);
    const LONGLONG joined = Now();
    // One made after joining tells a library that delivers nothing from one that
    // forgets what came before.
    error = actor.Share(after);
    if (!error.empty()) return Fail(error);
    Heard heard;
    WaitUntil(ArrivalMs, [&] {
        return listener.Find(Delivery::Shared, before.handle) && listener.Find(Delivery::Shared, after.handle);
    });
    if (listener.Find(Delivery::Shared, before.handle, &heard))
        return Pass("the earlier announcement arrived " + FormatMs(Milliseconds(joined, heard.at)) + " after joining");
    if (listener.Find(Delivery::Shared, after.handle))
        return Broken("an announcement made before the listener joined never reached it; one made after did",
                      "a receiver started after a sender shows nothing until the sender restarts");
    return LateOrNever(listener, early, joined, before.handle);
}

Outcome CheckUnshareOnExit(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join()) return Fail(NoListener);
    std::string figures;
    std::string failures;
    for (const ProcessEnd end : {ProcessEnd::Normally, ProcessEnd::Killed}) {
        const char* how = end == ProcessEnd::Killed ? "killed" : "ending normally";
        PartnerProcess actor(context.folder);
        std::string error = actor.Join();
        const Announcement a = ScreenOutput(NextHandle());
        if (error.empty()) error = actor.Share(a);
        if (!error.empty()) return Fail(error);
        if (!WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Shared, a.handle); }))
            return Skip(NothingArrived);
        // Timed from the request to end, since the end itself is seen only after
        // a good library has already acted on it.
        const LONGLONG ended = Now();
        if (end == ProcessEnd::Killed)
            TerminateProcess(actor.Process(), 1);
        else
            actor.Exit();
        if (!WaitUntil(EndMs, [&] { return ProcessEnded(actor.Process()); }))
            return Skip("not judged: the announcer process did not end within " + Bound(EndMs) +
                        " of being asked to (see ends)");
        Heard heard;
        if (WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Unshared, a.handle, &heard); })) {
            figures +=
                (figures.empty() ? "" : ", ") + std::string(how) + ": " + FormatMs(Milliseconds(ended, heard.at));
        } else {
            failures += (failures.empty() ? "" : "; ") +
                        NoUnshare(listener, a.handle,
                                  "within " + Bound(ArrivalMs) + " of the announcer's process " +
                                      (end == ProcessEnd::Killed ? "being killed" : "ending normally"));
        }
    }
    if (!failures.empty()) return Broken(failures, "a receiver keeps showing a sender that ended or crashed");
    return Pass("unshare after the announcer's process was asked to end (" + figures + ")");
}

Outcome CheckNotSelf(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join()) return Fail(NoListener);
    const Announcement own = ScreenOutput(NextHandle());
    const int32_t result = listener.Share(own);
    if (result < 0) return Fail("ShareD3DTexture gave " + std::to_string(result) + " for a partner with callbacks");
    PartnerProcess actor(context.folder);
    std::string error = actor.Join();
    const Announcement other = ScreenOutput(NextHandle());
    if (error.empty()) error = actor.Share(other);
    if (!error.empty()) return Fail(error);
    // Hearing nothing of its own proves something only once others are heard.
    if (!WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Shared, other.handle); }))
        return Skip(NothingArrived);
    Pause(OwnWatchMs);
    if (listener.Find(Delivery::Shared, own.handle))
        return Broken("the announcer's own TextureSharedCallback got its own texture",
                      "a partner that shares and listens would show its own picture");
    return Pass("heard another process's texture, not its own");
}

Outcome CheckCallbackThreads(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library, ThreadsCallbackMs, ThreadsSlowCallbacks);
    if (!listener.Join()) return Fail(NoListener);
    PartnerProcess floods[2] = {PartnerProcess(context.folder), PartnerProcess(context.folder)};
    std::string error = StartFloods(floods, ThreadsFloodMs);
    if (!error.empty()) return Fail(error);
    WaitUntil(ThreadsFloodMs, [&] { return listener.Count() >= ThreadsEnoughCallbacks; });
    error = StopFloods(floods);
    listener.Leave();
    if (!error.empty()) return Fail(error);
    const size_t count = listener.Count();
    if (count < 2) return Skip(NothingArrived);
    // The thread is the library's choice, the creating one included, as long as the
    // programs' loop brings the callbacks there (a callback that never comes is the
    // shared check's to report).
    const std::string figure = Counted(count, "callback") + " on " + Counted(listener.Threads(), "thread");
    if (listener.overlaps)
        return Fail(Counted(static_cast<size_t>(listener.overlaps.load()), "callback") +
                    " began while another of the partner ran (" + figure +
                    "): a receiver's callbacks would race over its texture slots; " + TryAnother);
    return Pass(figure + ", none overlapping");
}

Outcome CheckArguments(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join()) return Fail(NoListener);
    PartnerProcess actor(context.folder);
    std::string error = actor.Join();
    // The sender's announcement, and one with other values and the longest
    // description, not all of it ASCII.
    std::wstring longest = L"Ausgabe \u00dcbersicht \u03a9 \u753b\u9762 \u2013 ";
    while (longest.size() < VANTREL_MAX_DESCRIPTION_LENGTH) longest += static_cast<wchar_t>(L'0' + longest.size() % 10);
    const Announcement announced[] = {ScreenOutput(NextHandle()), {NextHandle(), 1920, 1080, 21, 0x200, longest}};
    for (const Announcement& a : announced) {
        if (error.empty()) error = actor.Share(a);
    }
    if (!error.empty()) return Fail(error);
    auto all = [&](Delivery kind) {
        for (const Announcement& a : announced) {
            if (!listener.Find(kind, a.handle)) return false;
        }
        return true;
    };
    WaitUntil(ArrivalMs, [&] { return all(Delivery::Shared); });
    error = actor.Destroy();
    if (!error.empty()) return Fail(error);
    WaitUntil(ArrivalMs, [&] { return all(Delivery::Unshared); });

    std::vector<std::string> wrong;
    int judged = 0;
    for (size_t i = 0; i < 2; ++i) {
        const std::string which = i == 0 ? "\"" + ToUtf8(announced[0].description) + "\"" : "the second texture";
        judged += NotAsAnnounced(listener, announced[i], which, &wrong) ? 1 : 0;
    }
    if (judged == 0) return Skip(NothingArrived);
    if (!wrong.empty()) {
        std::string text = "not as announced: ";
        for (size_t i = 0; i < wrong.size(); ++i) text += (i ? "; " : "") + wrong[i];
        return Broken(text, "a tool listing the senders would show them wrongly");
    }
    return Pass("context, announcer, size, format, usage and description as announced");
}

Outcome CheckLatency(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join()) return Fail(NoListener);
    PartnerProcess actor(context.folder);
    std::string error = actor.Start();
    if (!error.empty()) return Fail(error);
    std::vector<double> shares, unshares;
    for (int round = 0; round < LatencyRounds; ++round) {
        const Announcement a = ScreenOutput(NextHandle());
        LONGLONG shared = 0, destroyed = 0;
        error = actor.Create();
        if (error.empty()) error = actor.Share(a, &shared);
        if (!error.empty()) return Fail(error);
        Heard heard;
        if (!WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Shared, a.handle, &heard); })) {
            if (round == 0) return Skip(NothingArrived);
            return Fail("announcement " + std::to_string(round + 1) + " did not arrive within " + Bound(ArrivalMs));
        }
        shares.push_back(Milliseconds(shared, heard.at));
        error = actor.Destroy(&destroyed);
        if (!error.empty()) return Fail(error);
        if (!WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Unshared, a.handle, &heard); })) {
            if (round == 0) return Skip("not judged: no unshare followed a destroy (see unshare-on-destroy)");
            return Fail("unshare " + std::to_string(round + 1) + " did not arrive within " + Bound(ArrivalMs));
        }
        unshares.push_back(Milliseconds(destroyed, heard.at));
    }
    std::sort(shares.begin(), shares.end());
    std::sort(unshares.begin(), unshares.end());
    const std::string figure = "announcement median " + FormatMs(shares[LatencyRounds / 2]) + ", max " +
                               FormatMs(shares.back()) + "; unshare median " + FormatMs(unshares[LatencyRounds / 2]) +
                               ", max " + FormatMs(unshares.back()) + " (" + std::to_string(LatencyRounds) + " rounds)";
    if (shares.back() > LatencyLimitMs || unshares.back() > LatencyLimitMs)
        return Broken("slower than " + Bound(LatencyLimitMs) + ": " + figure,
                      "a receiver is that slow to show a sender that starts and to drop one that closes");
    return Pass(figure);
}

Outcome CheckWholeRun(CheckContext& context)
{
    // Told by the checker when its other checks are done; alone, at once.
    std::atomic<bool> finished{context.channel == nullptr};
    if (context.channel) {
        std::thread([&finished, channel = context.channel] {
            std::string line;
            while (channel->ReadLine(&line)) {
                if (line == FinishLine) break;
            }
            finished = true;
            SetEvent(WakeEvent());
        }).detach();
    }
    // Two receivers in processes of their own, a sender whose texture stays for the
    // whole run, and a second sender that joins and leaves.
    PartnerProcess receivers[2] = {PartnerProcess(context.folder), PartnerProcess(context.folder)};
    for (PartnerProcess& receiver : receivers) {
        std::string error = receiver.Start();
        if (error.empty()) error = receiver.Listen();
        if (!error.empty()) return Fail(error);
    }
    PartnerProcess first(context.folder);
    const Announcement a = ScreenOutput(NextHandle());
    LONGLONG sharedAt = 0;
    std::string error = first.Join();
    if (error.empty()) error = first.Share(a, &sharedAt);
    if (!error.empty()) return Fail(error);
    const ULONGLONG shared = GetTickCount64();
    // Live from here on: the other checks start beside it, so every partner they
    // make joins while a sender runs, as a receiver mostly does.
    if (context.channel) context.channel->WriteLine(AsideLine);
    auto everyoneHeard = [&](Delivery kind, SharedTextureHandle handle) {
        for (PartnerProcess& receiver : receivers) {
            if (!receiver.HeardTimes(kind, handle)) return false;
        }
        return true;
    };
    WaitUntil(ArrivalMs, [&] { return everyoneHeard(Delivery::Shared, a.handle); });
    // Whether the second one's texture comes and goes is for the other checks to
    // say; here only what its leaving does to the first one's counts.
    PartnerProcess second(context.folder);
    const Announcement b = ScreenOutput(NextHandle());
    error = second.Join();
    if (error.empty()) error = second.Share(b);
    if (!error.empty()) return Fail(error);
    WaitUntil(ArrivalMs, [&] { return everyoneHeard(Delivery::Shared, b.handle); });
    error = second.Destroy();
    if (!error.empty()) return Fail(error);
    WaitUntil(ArrivalMs, [&] { return everyoneHeard(Delivery::Unshared, b.handle); });
    Pause(RepeatWatchMs);
    bool withdrawnBySecond = false;
    for (PartnerProcess& receiver : receivers)
        withdrawnBySecond |= receiver.HeardTimes(Delivery::Unshared, a.handle) > 0;
    WaitUntil(RunMs, [&] { return finished && GetTickCount64() - shared >= WholeRunWatchMs; });
    const std::string watched = FormatSeconds(static_cast<double>(GetTickCount64() - shared));

    std::vector<std::string> failures;
    size_t heard = 0;
    for (size_t i = 0; i < 2; ++i) {
        const std::string which = i == 0 ? "the first receiver" : "the second receiver";
        const size_t times = receivers[i].HeardTimes(Delivery::Shared, a.handle);
        heard += times ? 1 : 0;
        if (times > 1) failures.push_back("TextureSharedCallback came " + std::to_string(times) + " times to " + which);
        if (!times) failures.push_back(which + " never heard it");
        if (receivers[i].HeardTimes(Delivery::Unshared, a.handle) && !withdrawnBySecond)
            failures.push_back(which + " heard it withdrawn while its sender lived");
    }
    if (heard == 0) return Skip(NothingArrived);
    if (withdrawnBySecond)
        failures.insert(failures.begin(), "the second sender's DestroyVantrelPartner withdrew the first sender's "
                                          "texture too");
    if (!failures.empty()) {
        std::string text =
            "of a texture live for the whole run (" + watched + ", two receivers in processes " + "of their own): ";
        for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
        return Fail(text + ": a receiver would show it wrongly or not at all; " + TryAnother);
    }
    return Pass("both receivers heard it once and kept it " + watched + ", a second sender's leaving included");
}

Outcome CheckEnds(CheckContext& context)
{
    // A receiver and a sender, each ending as its program does: its partner
    // destroyed, then back from its main function.
    PartnerProcess receiver(context.folder), sender(context.folder);
    std::string error = receiver.Start();
    if (error.empty()) error = receiver.Listen();
    if (error.empty()) error = sender.Join();
    if (error.empty()) error = sender.Share(ScreenOutput(NextHandle()));
    if (error.empty()) error = receiver.Leave();
    if (error.empty()) error = sender.Destroy();
    if (!error.empty()) return Fail(error);
    const ULONGLONG asked = GetTickCount64();
    receiver.Exit();
    sender.Exit();
    std::vector<std::string> stuck;
    const char* names[] = {"the receiver's", "the sender's"};
    PartnerProcess* processes[] = {&receiver, &sender};
    for (size_t i = 0; i < 2; ++i) {
        const ULONGLONG spent = GetTickCount64() - asked;
        const DWORD left = spent < EndMs ? static_cast<DWORD>(EndMs - spent) : 0;
        if (!processes[i]->Ended(left)) stuck.push_back(names[i]);
    }
    if (!stuck.empty())
        return Fail((stuck.size() == 2 ? std::string(names[0]) + " and " + names[1] : stuck[0]) +
                    " process did not end within " + Bound(EndMs) +
                    " of destroying its partner and returning from its main function (the library's unload or "
                    "the process's exit hangs): a program using it would never exit, and would have to be "
                    "ended in Task Manager; " +
                    TryAnother);
    return Pass("a receiver's and a sender's process ended " +
                FormatSeconds(static_cast<double>(GetTickCount64() - asked)) + " after their partners were destroyed");
}
