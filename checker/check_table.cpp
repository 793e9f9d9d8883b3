#include "check_table.h"

namespace {

const unsigned kPartnerCalls = CallCreatePartner | CallDestroyPartner | CallShareTexture;
const unsigned kInteropCalls = CallInitDX9Ex | CallCreateDX9ExTexture | CallReleaseDX9Ex;

}

// Bounds leave room for a loaded machine; a row's check function is in
// partner_checks.cpp, interop_checks.cpp or other_bitness_check.cpp.
const CheckRow kChecks[] = {
    {"create", CheckKind::Required, 30000, Needs::Vantrel, CheckCreate, PlatformSkip::Never,
     "CreateVantrelPartner gives a partner with callbacks and without, under the programs' names",
     CallCreatePartner | CallDestroyPartner},
    {"shared", CheckKind::Required, 40000, Needs::Vantrel, CheckShared, PlatformSkip::Never,
     "an announcement in another process reaches TextureSharedCallback, once", kPartnerCalls},
    {"unshare-on-destroy", CheckKind::Required, 40000, Needs::Vantrel, CheckUnshareOnDestroy, PlatformSkip::Never,
     "the announcer's DestroyVantrelPartner brings TextureUnsharedCallback", kPartnerCalls},
    {"quiet-after-destroy", CheckKind::Required, 60000, Needs::Vantrel, CheckQuietAfterDestroy, PlatformSkip::Never,
     "no callback runs once DestroyVantrelPartner has returned", kPartnerCalls},
    {"five-announcers", CheckKind::Required, 60000, Needs::Vantrel, CheckFiveAnnouncers, PlatformSkip::Never,
     "five announcers in five processes reach one listener", kPartnerCalls},
    {"interop", CheckKind::Required, 40000, Needs::VantrelUtils, CheckInterop, PlatformSkip::NoSharedHandles,
     "CreateDX9ExTexture's handle opens in Direct3D 11, call after call", kInteropCalls},
    {"late-joiner", CheckKind::Expected, 40000, Needs::Vantrel, CheckLateJoiner, PlatformSkip::Never,
     "a partner that joins later hears earlier announcements", kPartnerCalls},
    {"unshare-on-exit", CheckKind::Expected, 60000, Needs::Vantrel, CheckUnshareOnExit, PlatformSkip::Never,
     "the announcer's process ending or killed brings the unshare", kPartnerCalls},
    {"not-self", CheckKind::Expected, 40000, Needs::Vantrel, CheckNotSelf, PlatformSkip::Never,
     "an announcer does not hear itself", kPartnerCalls},
    {"callback-threads", CheckKind::Expected, 60000, Needs::Vantrel, CheckCallbackThreads, PlatformSkip::Never,
     "callbacks do not overlap and do not come on the creating thread", kPartnerCalls},
    {"arguments", CheckKind::Expected, 40000, Needs::Vantrel, CheckArguments, PlatformSkip::Never,
     "callback arguments as announced", kPartnerCalls},
    {"latency", CheckKind::Expected, 90000, Needs::Vantrel, CheckLatency, PlatformSkip::Never,
     "how soon an announcement and an unshare arrive", kPartnerCalls},
    {"interop-texels", CheckKind::Expected, 40000, Needs::VantrelUtils, CheckInteropTexels,
     PlatformSkip::NoSharedHandles, "texels written through Direct3D 9Ex read back in Direct3D 11", kInteropCalls},
    {"other-bitness", CheckKind::Expected, 60000, Needs::Vantrel, CheckOtherBitness, PlatformSkip::Never,
     "partners of the other bitness hear this one's and are heard, both ways", kPartnerCalls},
};
const size_t kCheckCount = sizeof(kChecks) / sizeof(kChecks[0]);

const CheckRow* FindCheck(const std::string& id)
{
    for (size_t i = 0; i < kCheckCount; ++i) {
        if (id == kChecks[i].id) return &kChecks[i];
    }
    return nullptr;
}

const CallFaultWords& WordsFor(CallFault fault)
{
    static const CallFaultWords kWords[] = {
        {CallFault::Hung, "hung", "hung"},
        {CallFault::Crashed, "crashed", "crashed"},
        {CallFault::Slow, "slow", "was too slow"},
        {CallFault::StateChanged, "state", "changed the floating-point control"},
        {CallFault::None, "-", "failed"},
    };
    for (const CallFaultWords& words : kWords) {
        if (words.fault == fault) return words;
    }
    return kWords[4];
}

void KnownCallFaults::Note(const CheckRow& check, const Outcome& outcome)
{
    const unsigned call = LibraryCallNamed(outcome.call);
    if (outcome.fault == CallFault::None || !call) return;
    for (const Known& k : known_) {
        if (k.call == call) return;
    }
    known_.push_back({call, outcome.call + " " + WordsFor(outcome.fault).verb + " in " + check.id});
}

bool KnownCallFaults::Prejudge(const CheckRow& check, Outcome* outcome) const
{
    for (const Known& k : known_) {
        if (!(check.calls & k.call)) continue;
        *outcome = Skip("not judged: " + k.text);
        return true;
    }
    return false;
}
