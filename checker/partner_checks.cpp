// Checks of the partner library: announcements between processes, their end, and
// what a client may rely on about its callbacks.
#include <algorithm>
#include <memory>
#include <vector>

#include "announcer_client.h"
#include "check_table.h"
#include "listener.h"
#include "program_names.h"
#include "reporting.h"
#include "text.h"
#include "wait.h"

namespace {

// The partner names of the programs of this checker's bitness, for the creation check.
const wchar_t* const kReceiverName = OwnProgramNames.receiverPartnerName;
const wchar_t* const kSenderName = OwnProgramNames.senderPartnerName;
const wchar_t* const kListenerName = L"vantrel-check-listener";

const DWORD kArrivalMs = 5000;
const DWORD kReplyMs = 15000;
// A well-behaved library hands an announcement or an unshare on within this.
const double kLatencyLimitMs = 500.0;
// How long a second delivery of one callback is waited for.
const DWORD kRepeatWatchMs = 500;
// How long callbacks are watched for once the last partner is destroyed: a callback
// queued on a thread pool can come seconds late.
const DWORD kLateWatchMs = 5000;

const char* const kNoListener = "CreateVantrelPartner gave 0 for the listener";
const char* const kNothingArrived = "not judged: no announcement reached the listener (see the shared check)";

void Pause(DWORD ms)
{
    WaitUntil(ms, [] { return false; });
}

bool ProcessEnded(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Why no unshare with `handle` was heard, telling an unshare with another handle.
std::string NoUnshare(Listener& listener, SharedTextureHandle handle, const std::string& when)
{
    if (listener.Find(false, 0))
        return "an unshare came with handle 0x0, not the announced " + Hex(handle) + ", " + when;
    return "no TextureUnsharedCallback with the handle " + when;
}

// The common start of a check: a listener here, an announcer in a process of its
// own, and `a` announced there. Empty on success.
std::string ListenAndAnnounce(Listener& listener, Announcer& actor, const Announcement& a, LONGLONG* at = nullptr)
{
    if (!listener.Join(kListenerName)) return kNoListener;
    std::string error = actor.Join();
    if (error.empty()) error = actor.Share(a, at);
    return error;
}

}

Outcome CheckCreate(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    const PartnerHandle withCallbacks =
        library.Create(kReceiverName, nullptr, Listener::OnShared, Listener::OnUnshared);
    const PartnerHandle without = library.Create(kSenderName, nullptr, nullptr, nullptr);
    if (withCallbacks) library.Destroy(withCallbacks);
    if (without) library.Destroy(without);
    std::string missing;
    if (!withCallbacks) missing = "with callbacks (as the receiver, \"" + ToUtf8(kReceiverName) + "\")";
    if (!without)
        missing +=
            (missing.empty() ? "" : " and ") + std::string("without (as the sender, \"") + ToUtf8(kSenderName) + "\")";
    if (!missing.empty()) return Fail("CreateVantrelPartner gave 0 " + missing);
    return Pass("non-zero with callbacks (as the receiver) and without (as the sender)");
}

Outcome CheckShared(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    Announcer actor(context.folder);
    const Announcement a = ScreenOutput(NextHandle());
    LONGLONG at = 0;
    const std::string error = ListenAndAnnounce(listener, actor, a, &at);
    if (!error.empty()) return Fail(error);
    Heard heard;
    if (WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle, &heard); })) {
        // At most once, as the header promises: a second delivery may come a little later.
        Pause(kRepeatWatchMs);
        const size_t times = listener.CountOf(true, a.handle);
        if (times > 1)
            return Fail("TextureSharedCallback came " + std::to_string(times) + " times for one announcement");
        return Pass("the handle arrived as the third argument after " + FormatMs(Milliseconds(at, heard.at)));
    }
    const size_t others = listener.Count();
    if (others)
        return Fail(std::to_string(others) + " callbacks came, none with the announced handle " + Hex(a.handle) +
                    " as its third argument");
    return Fail("no TextureSharedCallback within 5 s of an announcement in another process");
}

Outcome CheckUnshareOnDestroy(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    Announcer actor(context.folder);
    const Announcement a = ScreenOutput(NextHandle());
    std::string error = ListenAndAnnounce(listener, actor, a);
    if (!error.empty()) return Fail(error);
    if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle); })) return Skip(kNothingArrived);
    LONGLONG destroyed = 0;
    error = actor.Destroy(&destroyed);
    if (!error.empty()) return Fail(error);
    Heard heard;
    // The announcer's process stays alive, so only its destroy can bring the unshare.
    if (WaitUntil(kArrivalMs, [&] { return listener.Find(false, a.handle, &heard); })) {
        Pause(kRepeatWatchMs);
        const size_t times = listener.CountOf(false, a.handle);
        if (times > 1) return Fail("TextureUnsharedCallback came " + std::to_string(times) + " times for one destroy");
        return Pass("the same handle came back " + FormatMs(Milliseconds(destroyed, heard.at)) +
                    " after DestroyVantrelPartner");
    }
    return Fail(NoUnshare(listener, a.handle, "within 5 s of the announcer's DestroyVantrelPartner"));
}

Outcome CheckQuietAfterDestroy(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    // Partners destroyed while announcements keep coming from two processes.
    Announcer floods[2] = {Announcer(context.folder), Announcer(context.folder)};
    for (Announcer& flood : floods) {
        std::string error = flood.Start();
        if (error.empty()) error = flood.Flood(30000);
        if (!error.empty()) return Fail(error);
    }
    Listener listener(library, 2);
    const int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        if (!listener.Join(kListenerName)) return Fail(kNoListener);
        const size_t before = listener.Count();
        if (!WaitUntil(2 * kArrivalMs, [&] { return listener.Count() >= before + 3; }))
            return Skip("not judged: fewer than 3 callbacks came within 10 s while two processes announced");
        listener.Leave();
        Pause(300);
    }
    for (Announcer& flood : floods) flood.StopFlood();
    Pause(kLateWatchMs);
    const std::string watched = "watched for " + std::to_string(kLateWatchMs / 1000) + " s after the last destroy";
    const long late = listener.afterDestroy.load();
    if (late)
        return Fail(std::to_string(late) + " callbacks ran after DestroyVantrelPartner had returned (" +
                    std::to_string(kRounds) + " partners destroyed amid announcements, " + watched + ")");
    return Pass(std::to_string(kRounds) + " partners destroyed amid " + std::to_string(listener.Count()) +
                " callbacks; none ran after the destroy returned (" + watched + ")");
}

Outcome CheckFiveAnnouncers(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    const int kAnnouncers = 5;
    std::vector<std::unique_ptr<Announcer>> actors;
    std::vector<Announcement> announced;
    std::vector<LONGLONG> times(kAnnouncers);
    for (int i = 0; i < kAnnouncers; ++i) {
        actors.push_back(std::make_unique<Announcer>(context.folder));
        const std::string error = actors.back()->Start();
        if (!error.empty()) return Fail(error);
    }
    for (int i = 0; i < kAnnouncers; ++i) {
        announced.push_back(ScreenOutput(NextHandle()));
        std::string error = actors[static_cast<size_t>(i)]->Create();
        if (error.empty())
            error = actors[static_cast<size_t>(i)]->Share(announced.back(), &times[static_cast<size_t>(i)]);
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

Outcome CheckLateJoiner(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Announcer actor(context.folder);
    std::string error = actor.Join();
    const Announcement before = ScreenOutput(NextHandle());
    const Announcement after = ScreenOutput(NextHandle());
    if (error.empty()) error = actor.Share(before);
    if (!error.empty()) return Fail(error);
    Pause(200);
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    const LONGLONG joined = Now();
    // One made after joining tells a library that delivers nothing from one that
    // forgets what came before.
    error = actor.Share(after);
    if (!error.empty()) return Fail(error);
    Heard heard;
    WaitUntil(kArrivalMs, [&] { return listener.Find(true, before.handle) && listener.Find(true, after.handle); });
    if (listener.Find(true, before.handle, &heard))
        return Pass("the earlier announcement arrived " + FormatMs(Milliseconds(joined, heard.at)) + " after joining");
    if (!listener.Find(true, after.handle)) return Skip(kNothingArrived);
    return Fail("an announcement made before the listener joined never reached it; one made after did");
}

Outcome CheckUnshareOnExit(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    std::string figures;
    std::string failures;
    for (const bool killed : {false, true}) {
        const char* how = killed ? "killed" : "ending normally";
        Announcer actor(context.folder);
        std::string error = actor.Join();
        const Announcement a = ScreenOutput(NextHandle());
        if (error.empty()) error = actor.Share(a);
        if (!error.empty()) return Fail(error);
        if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle); })) return Skip(kNothingArrived);
        // Timed from the request to end, since the end itself is seen only after
        // a good library has already acted on it.
        const LONGLONG ended = Now();
        if (killed)
            TerminateProcess(actor.Process(), 1);
        else
            actor.Exit();
        if (!WaitUntil(kReplyMs, [&] { return ProcessEnded(actor.Process()); }))
            return Fail("the announcer process did not end");
        Heard heard;
        if (WaitUntil(kArrivalMs, [&] { return listener.Find(false, a.handle, &heard); })) {
            figures +=
                (figures.empty() ? "" : ", ") + std::string(how) + ": " + FormatMs(Milliseconds(ended, heard.at));
        } else {
            failures +=
                (failures.empty() ? "" : "; ") + NoUnshare(listener, a.handle,
                                                           std::string("within 5 s of the announcer's process ") +
                                                               (killed ? "being killed" : "ending normally"));
        }
    }
    if (!failures.empty()) return Fail(failures);
    return Pass("unshare after the announcer's process was asked to end (" + figures + ")");
}

Outcome CheckNotSelf(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    const Announcement own = ScreenOutput(NextHandle());
    library.Share(listener.Partner(), own.handle, own.width, own.height, own.format, own.usage,
                  own.description.c_str());
    Announcer actor(context.folder);
    std::string error = actor.Join();
    const Announcement other = ScreenOutput(NextHandle());
    if (error.empty()) error = actor.Share(other);
    if (!error.empty()) return Fail(error);
    // Hearing nothing of its own proves something only once others are heard.
    if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, other.handle); })) return Skip(kNothingArrived);
    Pause(500);
    if (listener.Find(true, own.handle)) return Fail("the announcer's own TextureSharedCallback got its own texture");
    return Pass("heard another process's texture, not its own");
}

Outcome CheckCallbackThreads(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    // Each of the first 100 callbacks lasts 20 ms: on a loaded machine the floods'
    // announcements come some 10 ms apart, and a shorter callback would end before a
    // library that calls back on many threads started the next one.
    Listener listener(library, 20, 100);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    Announcer floods[2] = {Announcer(context.folder), Announcer(context.folder)};
    for (Announcer& flood : floods) {
        std::string error = flood.Start();
        if (error.empty()) error = flood.Flood(3000);
        if (!error.empty()) return Fail(error);
    }
    WaitUntil(3000, [&] { return listener.Count() >= 400; });
    for (Announcer& flood : floods) flood.StopFlood();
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

Outcome CheckArguments(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    Announcer actor(context.folder);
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
    auto all = [&](bool shared) {
        for (const Announcement& a : announced) {
            if (!listener.Find(shared, a.handle)) return false;
        }
        return true;
    };
    WaitUntil(kArrivalMs, [&] { return all(true); });
    error = actor.Destroy();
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
            if (s.context != listener.Context()) wrong.push_back("context of " + which);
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
            if (u.context != listener.Context()) wrong.push_back("context of the unshare of " + which);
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

Outcome CheckLatency(CheckContext& context)
{
    const VantrelLibrary& library = context.vantrel;
    Listener listener(library);
    if (!listener.Join(kListenerName)) return Fail(kNoListener);
    Announcer actor(context.folder);
    std::string error = actor.Start();
    if (!error.empty()) return Fail(error);
    const int kRounds = 10;
    std::vector<double> shares, unshares;
    for (int round = 0; round < kRounds; ++round) {
        const Announcement a = ScreenOutput(NextHandle());
        LONGLONG shared = 0, destroyed = 0;
        error = actor.Create();
        if (error.empty()) error = actor.Share(a, &shared);
        if (!error.empty()) return Fail(error);
        Heard heard;
        if (!WaitUntil(kArrivalMs, [&] { return listener.Find(true, a.handle, &heard); })) {
            if (round == 0) return Skip(kNothingArrived);
            return Fail("announcement " + std::to_string(round + 1) + " did not arrive within 5 s");
        }
        shares.push_back(Milliseconds(shared, heard.at));
        error = actor.Destroy(&destroyed);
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
