/*
 * Stands in for the partner library's two entry points: each call logs its name and arguments in
 * one shared record, runs the test's hook if set, and returns a fixed result.
 */
#include "partner_doubles.h"

ReceiverPartnerDouble PartnerDouble;

extern "C" {

PartnerHandle CreateVantrelPartner(const wchar_t* name, void* context, uint32_t reserved1, uintptr_t reserved2,
                                   TextureSharedCallback onShared, TextureUnsharedCallback onUnshared)
{
    PartnerDouble.calls.push_back("CreateVantrelPartner");
    PartnerDouble.partnerName = name ? name : L"";
    PartnerDouble.partnerArgumentsZero = !context && reserved1 == 0 && reserved2 == 0;
    PartnerDouble.onShared = onShared;
    PartnerDouble.onUnshared = onUnshared;
    // Both callbacks are stored by now, so a hook can already invoke them.
    if (PartnerDouble.onCreate) PartnerDouble.onCreate();
    return PartnerDouble.partnerToGive;
}

int32_t DestroyVantrelPartner(PartnerHandle partner)
{
    PartnerDouble.calls.push_back("DestroyVantrelPartner");
    PartnerDouble.destroyed = partner;
    if (PartnerDouble.onDestroy) PartnerDouble.onDestroy();
    return 0;
}

}  // extern "C"
