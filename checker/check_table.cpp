/*
 * Holds the static table of checks and decides which of them are still worth running. A row's
 * `calls` mask ties the two together: after a check ends, Note turns its fault into a call bit and
 * a text, and Prejudge compares the bits gathered so far with the mask of the next check. Note
 * therefore has to see an outcome before Prejudge can act on it. WordsFor supplies the wording for
 * both the outcome line and the text kept here.
 */
#include "check_table.h"

#include "bounds.h"

namespace {

// These masks are what Prejudge tests. A call that a check makes but its mask omits would not hold
// the check back once that call is known to be broken.
const unsigned PartnerCalls = CallCreatePartner | CallDestroyPartner | CallShareTexture;
const unsigned InteropCalls = CallInitDX9Ex | CallCreateDX9ExTexture | CallReleaseDX9Ex;

}

// A row's bound is in bounds.h; its check function is in partner_checks.cpp,
// interop_checks.cpp or other_bitness_check.cpp.
const CheckRow CheckRows[] = {
    {"create", CheckKind::Required, CreateBoundMs, Needs::Vantrel, CheckCreate, PlatformSkip::Never,
     "CreateVantrelPartner gives a partner with callbacks and without, under the programs' names",
     CallCreatePartner | CallDestroyPartner, "neither program can join its partners"},
    {"shared", CheckKind::Required, SharedBoundMs, Needs::Vantrel, CheckShared, PlatformSkip::Never,
     "an announcement in another process reaches TextureSharedCallback, once", PartnerCalls,
     "a receiver shows nothing of a running sender"},
    {"unshare-on-destroy", CheckKind::Required, UnshareOnDestroyBoundMs, Needs::Vantrel, CheckUnshareOnDestroy,
     PlatformSkip::Never, "the announcer's DestroyVantrelPartner brings TextureUnsharedCallback", PartnerCalls,
     "a receiver keeps showing a sender that has closed"},
    {"quiet-after-destroy", CheckKind::Required, QuietAfterDestroyBoundMs, Needs::Vantrel, CheckQuietAfterDestroy,
     PlatformSkip::Never, "no callback runs once DestroyVantrelPartner has returned", PartnerCalls,
     "a receiver may crash as it closes"},
    {"five-announcers", CheckKind::Required, FiveAnnouncersBoundMs, Needs::Vantrel, CheckFiveAnnouncers,
     PlatformSkip::Never, "five announcers in five processes reach one listener", PartnerCalls,
     "a receiver shows fewer than five senders"},
    {"whole-run", CheckKind::Required, WholeRunBoundMs, Needs::Vantrel, CheckWholeRun, PlatformSkip::Never,
     "a texture live for the whole run reaches two listeners once each and stays, while another announcer "
     "joins and leaves",
     PartnerCalls, "receivers lose a sender's picture, or one of two receivers shows nothing"},
    {"ends", CheckKind::Required, EndsBoundMs, Needs::Vantrel, CheckEnds, PlatformSkip::Never,
     "a receiver's and a sender's process end once their partner is destroyed", PartnerCalls,
     "a program using it would never exit"},
    {"interop", CheckKind::Required, InteropBoundMs, Needs::VantrelUtils, CheckInterop, PlatformSkip::NoSharedHandles,
     "CreateDX9ExTexture's handle opens in Direct3D 11, call after call", InteropCalls,
     "a sender has no picture to share"},
    {"late-joiner", CheckKind::Expected, LateJoinerBoundMs, Needs::Vantrel, CheckLateJoiner, PlatformSkip::Never,
     "a partner that joins later hears earlier announcements", PartnerCalls,
     "a receiver started after a sender shows nothing until the sender restarts"},
    {"unshare-on-exit", CheckKind::Expected, UnshareOnExitBoundMs, Needs::Vantrel, CheckUnshareOnExit,
     PlatformSkip::Never, "the announcer's process ending or killed brings the unshare", PartnerCalls,
     "a receiver keeps showing a sender that ended or crashed"},
    {"not-self", CheckKind::Expected, NotSelfBoundMs, Needs::Vantrel, CheckNotSelf, PlatformSkip::Never,
     "an announcer does not hear itself", PartnerCalls, "a partner that shares and listens sees its own picture"},
    {"callback-threads", CheckKind::Expected, CallbackThreadsBoundMs, Needs::Vantrel, CheckCallbackThreads,
     PlatformSkip::Never, "one partner's callbacks do not overlap", PartnerCalls,
     "a receiver may show the wrong picture on a face when textures come and go quickly"},
    {"arguments", CheckKind::Expected, ArgumentsBoundMs, Needs::Vantrel, CheckArguments, PlatformSkip::Never,
     "callback arguments as announced", PartnerCalls,
     "a tool listing the senders shows wrong names, sizes or descriptions"},
    {"latency", CheckKind::Expected, LatencyBoundMs, Needs::Vantrel, CheckLatency, PlatformSkip::Never,
     "how soon an announcement and an unshare arrive", PartnerCalls,
     "a receiver is slow to show a sender that starts and to drop one that closes"},
    {"interop-texels", CheckKind::Expected, InteropTexelsBoundMs, Needs::VantrelUtils, CheckInteropTexels,
     PlatformSkip::NoSharedHandles, "texels written through Direct3D 9Ex read back in Direct3D 11", InteropCalls,
     "a receiver shows the wrong colours"},
    {"other-bitness", CheckKind::Expected, OtherBitnessBoundMs, Needs::Vantrel, CheckOtherBitness, PlatformSkip::Never,
     "partners of the other bitness hear this one's and are heard, both ways", PartnerCalls,
     "a 64-bit receiver shows nothing of a 32-bit sender, or the reverse"},
};
// The division works only in this file, where the array's size is known; elsewhere the header
// declares it without one. A new row is counted by itself.
const size_t CheckCount = sizeof(CheckRows) / sizeof(CheckRows[0]);

// Compares the whole id, case included. The pointer leads into the static table, so it stays valid
// and nobody frees it; an unknown id gives null.
const CheckRow* FindCheck(const std::string& id)
{
    for (size_t i = 0; i < CheckCount; ++i) {
        if (id == CheckRows[i].id) return &CheckRows[i];
    }
    return nullptr;
}

const CallFaultWords& WordsFor(CallFault fault)
{
    // Static because the function returns a reference into it, which must outlive the call.
    static const CallFaultWords CallFaultWordRows[] = {
        {CallFault::Hung, "hung", "hung"},
        {CallFault::Crashed, "crashed", "crashed"},
        {CallFault::Slow, "slow", "was too slow"},
        {CallFault::StateChanged, "state", "changed the floating-point control"},
        {CallFault::Failed, "failed", "failed"},
        {CallFault::None, "-", "failed"},
    };
    for (const CallFaultWords& words : CallFaultWordRows) {
        if (words.fault == fault) return words;
    }
    // Index 4 is the Failed row, the wording for a value without a row of its own. A row inserted
    // above it would shift this index.
    return CallFaultWordRows[4];
}

// Looks at the fault alone, not at whether the check passed, failed or was skipped. At most one
// entry is kept for each call.
void KnownCallFaults::Note(const CheckRow& check, const Outcome& outcome)
{
    const unsigned call = LibraryCallNamed(outcome.call);
    // A name that maps to no bit is ignored too: an entry with zero bits could match no mask in
    // Prejudge.
    if (outcome.fault == CallFault::None || !call) return;
    for (const Known& k : known_) {
        // The first fault of a call stays, so the text names the check that met it first, even if
        // a later one met a different fault.
        if (k.call == call) return;
    }
    // A Slow fault of CreateVantrelPartner in the check "create" is kept as "CreateVantrelPartner
    // was too slow in create", which Prejudge puts after "not judged: ".
    known_.push_back({call, outcome.call + " " + WordsFor(outcome.fault).verb + " in " + check.id});
}

// Writes `*outcome` only when it returns true. If several broken calls match, the one noted first
// gives the reason.
bool KnownCallFaults::Prejudge(const CheckRow& check, Outcome* outcome) const
{
    for (const Known& k : known_) {
        // One shared bit is enough. A fault in CallInitDX9Ex holds back "interop" and
        // "interop-texels", whose mask is InteropCalls, while a row with PartnerCalls still runs.
        if (!(check.calls & k.call)) continue;
        *outcome = Skip("not judged: " + k.text);
        return true;
    }
    return false;
}
