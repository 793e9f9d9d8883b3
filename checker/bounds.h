// The checker's bounds, each named once: the checks enforce them and their messages
// are formatted from them (Bound), so a changed bound cannot leave a message wrong.
#pragma once

#include <windows.h>

#include <string>

// An announcement or an unshare reaches a listener within this.
const DWORD ArrivalMs = 5000;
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
// A check is not started with less of the run left than this.
const DWORD LeastCheckMs = 5000;
// A process whose partner was destroyed and that returned from its main function
// ends within this.
const DWORD EndMs = 5000;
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

// A bound as a message quotes it: "5 s", "500 ms".
inline std::string Bound(DWORD ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// What a library prints during a check is shown up to this many lines, each cut at
// this many characters; the rest is counted.
const size_t LibraryOutputLines = 40;
const size_t LibraryOutputLineCharacters = 320;
