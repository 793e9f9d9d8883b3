// The checker's bounds, of time and of counts, each named once: what keeps to one
// reads it from here, and a message that quotes one is formatted from it (Bound),
// so a changed bound cannot leave a message wrong.
// resources/make_readme.py reads the checks' bounds from here by name: keep each a
// line of its own, `const TYPE Name = value;`, the value numbers and names joined
// by + - * /.
#pragma once

#include <windows.h>

#include <string>

// The longest a check's process may take before it is ended and failed, one for
// each row of the check table. They leave room for a loaded machine.
const DWORD CreateBoundMs = 30000;
const DWORD SharedBoundMs = 40000;
const DWORD UnshareOnDestroyBoundMs = 40000;
const DWORD QuietAfterDestroyBoundMs = 60000;
const DWORD FiveAnnouncersBoundMs = 60000;
const DWORD WholeRunBoundMs = 120000;
const DWORD EndsBoundMs = 30000;
const DWORD InteropBoundMs = 40000;
const DWORD LateJoinerBoundMs = 40000;
const DWORD UnshareOnExitBoundMs = 60000;
const DWORD NotSelfBoundMs = 40000;
const DWORD CallbackThreadsBoundMs = 60000;
const DWORD ArgumentsBoundMs = 40000;
const DWORD LatencyBoundMs = 90000;
const DWORD InteropTexelsBoundMs = 40000;
const DWORD OtherBitnessBoundMs = 60000;

// Both libraries load in a process of their own within this, before any check
// runs; the watch's partner joins within it too.
const DWORD LoadMs = 30000;
// An announcement or an unshare reaches a listener within this.
const DWORD ArrivalMs = 5000;
// Announcements from several processes come in over twice the time of one.
const DWORD ManyArrivalMs = 2 * ArrivalMs;
// A partner process answers a command within this.
const DWORD ReplyMs = 15000;
// A call into a library returns within this; one that takes longer is a fault of
// its own, and the checks after it do not wait on that call again. Above the
// stand-in's 5 s wait for its registry, which a busy machine may use up.
const DWORD CallMs = 8000;
// A call that takes this long is told to the checker, which adds such calls up over
// the run: many of them keep a run from ending in time as surely as one hung call.
const DWORD SlowishCallMs = 1000;
// What the slowish calls of one kind may add up to in a run.
const DWORD SlowCallsMs = 20000;
// The whole run, the load and the sibling checker's part included, ends within
// 120 s: the checks start within this of the run's start, and those that went on
// beside the others get ConcludeMs more to send their outcome. The rest is left
// for starting and for the report.
const DWORD RunMs = 100000;
const DWORD ConcludeMs = 10000;
// The check that watches the whole run has its texture live within this, before
// the first other check starts.
const DWORD WholeRunLiveMs = RunMs / 4;
// A check is not started with less of the run left than this.
const DWORD LeastCheckMs = 5000;
// A process whose partner was destroyed and that returned from its main function
// ends within this.
const DWORD EndMs = 5000;
// A process whose lines have ended gives its exit code within this: a check's
// process, and a partner process.
const DWORD CheckExitMs = 5000;
const DWORD PartnerExitMs = 1000;
// A well-behaved library hands an announcement or an unshare on within this.
const DWORD LatencyLimitMs = 500;
// The announcement watched for the whole run stays at least this long after it
// was made: long enough to see a library withdraw it of its own accord after 10 s,
// and that withdrawal handed on. Any longer only makes every run slower.
const DWORD WholeRunWatchMs = 10000 + LatencyLimitMs;
// How long a second delivery of one callback is waited for.
const DWORD RepeatWatchMs = 500;
// How long callbacks are watched for once the last partner is destroyed: a callback
// queued on a thread pool can come seconds late.
const DWORD LateWatchMs = 5000;
// How long a partner that joined later is watched once nothing reached it within
// ArrivalMs, to tell a late delivery from none.
const DWORD LateJoinerWatchMs = 15000;
// How long the floods of quiet-after-destroy may run, and those of callback-threads.
const DWORD QuietFloodMs = 30000;
const DWORD ThreadsFloodMs = 3000;
// Between one listener's destroy and the next one's join, in quiet-after-destroy.
const DWORD BetweenJoinsMs = 300;
// Between an announcement and a listener that joins after it, in late-joiner.
const DWORD BeforeJoiningMs = 200;
// How long an announcer's own texture is waited for once another's has come.
const DWORD OwnWatchMs = 500;
// How long the Direct3D 9Ex side's work is waited for before Direct3D 11 reads
// its texture: this many tries, a millisecond's sleep apart.
const int Direct3D9FlushTries = 2000;
// How often a check's process looks whether its main thread's stack overflowed,
// and a watch at Ctrl-C, a key and its time.
const DWORD StackWatchPollMs = 100;
const DWORD WatchPollMs = 100;
// How much of a crashed thread's stack is searched for the library that went astray.
const ULONG_PTR CrashStackScanBytes = 64 * 1024;
// How long the watching process has to stop once asked, or to end once its lines did.
const DWORD WatchStopMs = 5000;

// A bound as a message quotes it: "5 s", "500 ms".
inline std::string Bound(DWORD ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// What the checks count. Partners destroyed amid announcements in
// quiet-after-destroy, each after at least this many callbacks came.
const int QuietRounds = 4;
const size_t QuietLeastCallbacks = 3;
// Its listener's first QuietSlowCallbacks callbacks each last QuietCallbackMs: the
// pause widens the window in which a destroy could wrongly meet one running.
const DWORD QuietCallbackMs = 2;
const int QuietSlowCallbacks = 400;
// Each of callback-threads' first ThreadsSlowCallbacks callbacks lasts
// ThreadsCallbackMs: on a loaded machine the floods' announcements come some 10 ms
// apart, and a shorter callback would end before a library that calls back on many
// threads started the next one. Its floods stop once ThreadsEnoughCallbacks
// callbacks came, or at ThreadsFloodMs.
const DWORD ThreadsCallbackMs = 20;
const int ThreadsSlowCallbacks = 40;
const size_t ThreadsEnoughCallbacks = 100;
// The announcers of five-announcers, each in a process of its own.
const int FiveAnnouncers = 5;
// The rounds of latency, each an announcement and its unshare timed.
const int LatencyRounds = 10;
// The calls interop makes, as five minutes of the sender's, one a second.
const int InteropSenderCalls = 300;
// A failure of calls that added up past SlowCallsMs lists this many of their times.
const size_t SlowCallsListed = 6;
// A text a callback brings is read up to this many characters.
const size_t CallbackTextCharacters = 4096;
// What the checker reads of a DLL to tell why it did not load. A larger file is
// not read: far above any partner library.
const LONGLONG LargestDllBytes = 256 * 1024 * 1024;
// Each table of a DLL is read up to this many entries, so that a damaged one does
// not run on for ever: its imported DLLs, the functions of each, its exports. The
// DLLs beside it are followed up to this many.
const int DllImportsRead = 4096;
const int DllFunctionsRead = 65536;
const DWORD DllExportsRead = 65536;
const size_t DllFilesRead = 64;
// What a library prints during a check is shown up to this many lines, each cut at
// this many characters; the rest is counted.
const size_t LibraryOutputLines = 40;
const size_t LibraryOutputLineCharacters = 320;
