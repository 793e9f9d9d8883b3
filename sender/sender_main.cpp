#include "sender.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    if (FAILED(CreateMainWindow(instance, showCommand, 320, 240, L"Vantrel SENDER test 64bit", &Sender.mainWindow)))
        return 0;
    if (FAILED(SetUpSenderScene())) {
        ReleaseSenderObjects();
        return 0;
    }
    StartSenderPartner();

    const int exitCode = RunMessageLoop(RenderSenderFrame);

    StopSenderPartner();
    ReleaseSenderObjects();
    return exitCode;
}
