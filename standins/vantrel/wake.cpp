#include "wake.h"

namespace vantrel {

namespace {

// The caller's open events of partners that are not in `toWake` are closed: the list
// holds every listener, so those are gone. The others stay open, so an announcement
// costs one SetEvent per listener.
void WakePartners(Partner* partner, const WakeList& toWake)
{
    AssertHoldsRegistry(partner);
    uint32_t i = 0;
    while (i < partner->openWakeCount) {
        if (toWake.Contains(partner->openWakes[i].wakeSerial)) {
            ++i;
            continue;
        }
        partner->openWakes[i] = std::move(partner->openWakes[--partner->openWakeCount]);
    }
    for (uint32_t k = 0; k < toWake.count; ++k) {
        uint64_t wanted = toWake.serials[k];
        if (wanted == partner->wakeSerial) {
            SetEvent(partner->wake.Get());
            continue;
        }
        HANDLE event = nullptr;
        for (uint32_t j = 0; j < partner->openWakeCount && event == nullptr; ++j) {
            if (partner->openWakes[j].wakeSerial == wanted) event = partner->openWakes[j].event.Get();
        }
        if (event == nullptr) {
            wchar_t text[ObjectNameChars];
            FormatWakeEventName(text, ObjectNameChars, partner->registryName, wanted);
            UniqueHandle opened(OpenEventW(EVENT_MODIFY_STATE, FALSE, text));
            if (!opened.Valid()) continue;
            event = opened.Get();
            if (partner->openWakeCount == PartnerCapacity) {
                SetEvent(event);
                continue;
            }
            OpenWake* open = &partner->openWakes[partner->openWakeCount++];
            open->wakeSerial = wanted;
            open->event = std::move(opened);
        }
        SetEvent(event);
    }
}

}  // namespace

void AdvanceGeneration(Partner* partner)
{
    AssertHoldsRegistry(partner);
    uint32_t ended = partner->generation->generation;
    partner->generation->generation = ended + 1;
    wchar_t name[ObjectNameChars];
    FormatGenerationEventName(name, ObjectNameChars, partner->registryName, ended);
    UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
    if (event.Valid()) SetEvent(event.Get());
}

// Partners are woken before the mutex is released, and this is the one place that
// releases it. A woken listener reads the registry without the mutex and trusts what
// it read when the sequence did not move meanwhile: woken while the waker still holds
// the mutex, it reads a state nobody can change yet, so its read holds and it need not
// queue for the mutex; woken after, it would race the next writer. The open events are
// guarded by the mutex too.
void ReleaseRegistry(Partner* partner, bool changed, WakeList* toWake)
{
    EndWriting(partner->registry);
    if (changed) {
        CollectListeners(partner->registry, partner->serial, toWake);
        WakePartners(partner, *toWake);
    }
    partner->registryHolder = 0;
    ReleaseMutex(partner->mutex);
}

}  // namespace vantrel
