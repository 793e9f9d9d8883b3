#include "program_names.h"
#include "screen_output.h"
#include "sender.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    if (FAILED(CreateMainWindow(instance, showCommand, ScreenOutputWidth, ScreenOutputHeight,
                                OwnProgramNames.senderWindowTitle, &Sender.mainWindow)))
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
