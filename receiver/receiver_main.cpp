#include "receiver.h"

#include "debug_line.h"

PartnerHandle ReceiverPartner = 0;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    if (FAILED(CreateMainWindow(instance, showCommand, 640, 480, L"Vantrel RECEIVER test 64bit", &ReceiverWindow)))
        return 0;
    if (FAILED(SetUpReceiverScene())) {
        ReleaseReceiverScene();
        return 0;
    }
    // The table and everything its callbacks use exist before the partner can call.
    ResetReceivedTextureSlots(ReceiverGraphics.device);
    ReceiverPartner =
        CreateVantrelPartner(L"Vantrel RECEIVER test 64bit", nullptr, 0, 0, OnTextureShared, OnTextureUnshared);
    if (ReceiverPartner)
        WriteDebugLine("receiver-test: CreateVantrelPartner(both callbacks) -> partner "
                       "0x%" PRIx64 "; slots 0 to 4 empty until a partner's texture is opened",
                       static_cast<uint64_t>(ReceiverPartner));
    else
        WriteDebugLine("receiver-test: CreateVantrelPartner(both callbacks) -> 0: no "
                       "partner, so no texture arrives and every face shows seafloor.dds");

    const int exitCode = RunMessageLoop(RenderReceiverFrame);

    if (ReceiverPartner) {
        const int32_t destroyResult = DestroyVantrelPartner(ReceiverPartner);
        WriteDebugLine("receiver-test: DestroyVantrelPartner(0x%" PRIx64 ") -> %" PRId32,
                       static_cast<uint64_t>(ReceiverPartner), destroyResult);
    }
    // Margin for a partner library that lets a late callback finish after destruction.
    SleepEntry(500);
    // Received textures go before the fall-back view and the device they depend on.
    ReleaseReceivedTextures();
    ReleaseReceiverScene();
    return exitCode;
}
