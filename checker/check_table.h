// The checks of an installation, one row each: everything that runs, lists or
// reports a check reads it from here.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "libraries.h"
#include "line_endpoint.h"

enum class CheckKind { Required, Expected };
enum class Result { Pass, Fail, Skipped };

// What became of a call into a library, when it did not simply return.
// StateChanged: it returned with the thread's floating-point control changed.
// Failed: it returned a failure the programs would meet (a create that gave 0).
enum class CallFault { None, Hung, Crashed, Slow, StateChanged, Failed };

struct CallFaultWords {
    CallFault fault;
    // In the line a check's process sends ("hung:ShareD3DTexture").
    const char* mark;
    // In a message ("ShareD3DTexture hung in shared").
    const char* verb;
};
const CallFaultWords& WordsFor(CallFault fault);

struct Outcome {
    Result result;
    std::string detail;
    // Skipped because the platform lacks what the check needs, not the library.
    bool byPlatform = false;
    // The call of the library that hung, crashed or was slow in this check, if one did.
    CallFault fault = CallFault::None;
    std::string call = {};
};

// What a check's process has at hand when the check runs.
struct CheckContext {
    std::wstring folder;
    // The checker of the other bitness named with --other-checker; empty: look beside.
    std::wstring otherChecker;
    // Loaded before the check runs when its row names Vantrel.dll.
    VantrelLibrary vantrel;
    // To the checker that started the check, for a check that hears from it while it runs.
    LineEndpoint* channel = nullptr;
};

enum class Needs { Vantrel, VantrelUtils };

// When the platform, not the library, may make a check stand aside.
enum class PlatformSkip {
    Never,
    // Where Direct3D 9Ex itself gives no shared handle (asked without the library).
    NoSharedHandles,
};

struct CheckRow {
    const char* id;
    CheckKind kind;
    // The longest the check's process may take before it is ended and failed.
    DWORD boundMs;
    Needs needs;
    Outcome (*run)(CheckContext& context);
    PlatformSkip platformSkip;
    // One line for --list and --help.
    const char* summary;
    // The LibraryCall bits of the calls it makes, in any of its processes.
    unsigned calls;
    // What a user of the programs sees when it fails, for the verdict.
    const char* userSees;
};

extern const CheckRow CheckRows[];
extern const size_t CheckCount;
const CheckRow* FindCheck(const std::string& id);

// What the checks run so far showed of the library's calls. Once a call hung,
// crashed or was slow, a later check that makes it is not judged: it would only
// meet the same fault and wait out its own bound.
class KnownCallFaults {
public:
    void Note(const CheckRow& check, const Outcome& outcome);
    // True, with the outcome to report, when `check` makes a call known to be broken.
    bool Prejudge(const CheckRow& check, Outcome* outcome) const;

private:
    struct Known {
        unsigned call;
        std::string text;
    };
    std::vector<Known> known_;
};

Outcome CheckCreate(CheckContext& context);
Outcome CheckShared(CheckContext& context);
Outcome CheckUnshareOnDestroy(CheckContext& context);
Outcome CheckQuietAfterDestroy(CheckContext& context);
Outcome CheckFiveAnnouncers(CheckContext& context);
Outcome CheckInterop(CheckContext& context);
Outcome CheckLateJoiner(CheckContext& context);
Outcome CheckUnshareOnExit(CheckContext& context);
Outcome CheckNotSelf(CheckContext& context);
Outcome CheckCallbackThreads(CheckContext& context);
Outcome CheckArguments(CheckContext& context);
Outcome CheckLatency(CheckContext& context);
Outcome CheckInteropTexels(CheckContext& context);
Outcome CheckOtherBitness(CheckContext& context);
Outcome CheckWholeRun(CheckContext& context);
Outcome CheckEnds(CheckContext& context);

inline Outcome Pass(const std::string& detail)
{
    return {Result::Pass, detail};
}
inline Outcome Fail(const std::string& detail)
{
    return {Result::Fail, detail};
}
inline Outcome Skip(const std::string& detail)
{
    return {Result::Skipped, detail};
}
