// The checks of an installation, one row each: everything that runs, lists or
// reports a check reads it from here.
#pragma once

#include <windows.h>

#include <string>

#include "libraries.h"

enum class CheckKind { Required, Expected };
enum class Result { Pass, Fail, Skipped };

struct Outcome {
    Result result;
    std::string detail;
    // Skipped because the platform lacks what the check needs, not the library.
    bool byPlatform = false;
};

// What a check's process has at hand when the check runs.
struct CheckContext {
    std::wstring folder;
    // The checker of the other bitness named with --other-checker; empty: look beside.
    std::wstring otherChecker;
    // Loaded before the check runs when its row names Vantrel.dll.
    VantrelLibrary vantrel;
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
};

extern const CheckRow kChecks[];
extern const size_t kCheckCount;
const CheckRow* FindCheck(const std::string& id);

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
