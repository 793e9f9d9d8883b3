#include "program_names.h"
#include "receiver.h"

PartnerHandle ReceiverPartner = 0;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    if (FAILED(CreateMainWindow(instance, showCommand, 640, 480, OwnProgramNames.receiverWindowTitle, &ReceiverWindow)))
        return 0;
    if (FAILED(SetUpReceiverScene())) {
        ReleaseReceiverScene();
        return 0;
    }
    // The table and everything its callbacks use exist before the partner can call.
    ResetReceivedTextureSlots(ReceiverGraphics.device);
    ReceiverPartner =
        CreateVantrelPartner(OwnProgramNames.receiverPartnerName, nullptr, 0, 0, OnTextureShared, OnTextureUnshared);

    const int exitCode = RunMessageLoop(RenderReceiverFrame);

    if (ReceiverPartner) DestroyVantrelPartner(ReceiverPartner);
    // Margin for a partner library that lets a late callback finish after destruction.
    SleepEntry(500);
    // Received textures go before the fall-back view and the device they depend on.
    ReleaseReceivedTextures();
    ReleaseReceiverScene();
    return exitCode;
}
