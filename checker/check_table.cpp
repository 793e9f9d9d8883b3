#include "check_table.h"

// Bounds leave room for a loaded machine; a row's check function is in
// partner_checks.cpp, interop_checks.cpp or other_bitness_check.cpp.
const CheckRow kChecks[] = {
    {"create", CheckKind::Required, 30000, Needs::Vantrel, CheckCreate, PlatformSkip::Never,
     "CreateVantrelPartner gives a partner with callbacks and without, under the programs' names"},
    {"shared", CheckKind::Required, 40000, Needs::Vantrel, CheckShared, PlatformSkip::Never,
     "an announcement in another process reaches TextureSharedCallback, once"},
    {"unshare-on-destroy", CheckKind::Required, 40000, Needs::Vantrel, CheckUnshareOnDestroy, PlatformSkip::Never,
     "the announcer's DestroyVantrelPartner brings TextureUnsharedCallback"},
    {"quiet-after-destroy", CheckKind::Required, 60000, Needs::Vantrel, CheckQuietAfterDestroy, PlatformSkip::Never,
     "no callback runs once DestroyVantrelPartner has returned"},
    {"five-announcers", CheckKind::Required, 60000, Needs::Vantrel, CheckFiveAnnouncers, PlatformSkip::Never,
     "five announcers in five processes reach one listener"},
    {"interop", CheckKind::Required, 40000, Needs::VantrelUtils, CheckInterop, PlatformSkip::NoSharedHandles,
     "CreateDX9ExTexture's handle opens in Direct3D 11, call after call"},
    {"late-joiner", CheckKind::Expected, 40000, Needs::Vantrel, CheckLateJoiner, PlatformSkip::Never,
     "a partner that joins later hears earlier announcements"},
    {"unshare-on-exit", CheckKind::Expected, 60000, Needs::Vantrel, CheckUnshareOnExit, PlatformSkip::Never,
     "the announcer's process ending or killed brings the unshare"},
    {"not-self", CheckKind::Expected, 40000, Needs::Vantrel, CheckNotSelf, PlatformSkip::Never,
     "an announcer does not hear itself"},
    {"callback-threads", CheckKind::Expected, 60000, Needs::Vantrel, CheckCallbackThreads, PlatformSkip::Never,
     "callbacks do not overlap and do not come on the creating thread"},
    {"arguments", CheckKind::Expected, 40000, Needs::Vantrel, CheckArguments, PlatformSkip::Never,
     "callback arguments as announced"},
    {"latency", CheckKind::Expected, 90000, Needs::Vantrel, CheckLatency, PlatformSkip::Never,
     "announcement and unshare within 500 ms"},
    {"interop-texels", CheckKind::Expected, 40000, Needs::VantrelUtils, CheckInteropTexels,
     PlatformSkip::NoSharedHandles, "texels written through Direct3D 9Ex read back in Direct3D 11"},
    {"other-bitness", CheckKind::Expected, 60000, Needs::Vantrel, CheckOtherBitness, PlatformSkip::Never,
     "partners of the other bitness hear this one's and are heard, both ways"},
};
const size_t kCheckCount = sizeof(kChecks) / sizeof(kChecks[0]);

const CheckRow* FindCheck(const std::string& id)
{
    for (size_t i = 0; i < kCheckCount; ++i) {
        if (id == kChecks[i].id) return &kChecks[i];
    }
    return nullptr;
}
