#include "partner_doubles.h"
#include "forwarding_swap_chain.h"
#include "program_names.h"
#include "receiver_test_scene.h"
#include "table_rows.h"

#include <thread>

// Declared here so that the tests can call the entry point like an ordinary function.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand);

namespace {

int RunReceiver()
{
    return wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<PWSTR>(L"ignored"), SW_SHOWNORMAL);
}

// What shutdown looked like at each step that the doubles can see.
std::vector<std::string> Timeline;
// Counted down by RecordPauses, one per frame; it must start above 0, or the count never reaches
// the 0 that closes the window.
int FramesBeforeClose = 0;
SharedHandleDevice* SharingDevice = nullptr;  // owned by the receiver's record

// Says "scene alive" only while all three sampled objects exist, so losing one of them too early
// changes the text.
std::string SceneState()
{
    const bool held = ReceivedTextureSlots.handles[0] != 0;
    const bool scene = ReceiverGraphics.device && FallbackTextureView && CubeVertexBuffer;
    return std::string(held ? "slot held" : "slot empty") + ", " + (scene ? "scene alive" : "scene released");
}

// Stands in for Sleep. A pause of 10 ms comes from a frame and drives the countdown to WM_CLOSE;
// other lengths belong to shutdown and are recorded instead of waited for.
void WINAPI RecordPauses(DWORD milliseconds)
{
    if (milliseconds == 10) {
        if (--FramesBeforeClose == 0) PostMessageW(ReceiverWindow, WM_CLOSE, 0, 0);
        return;
    }
    Timeline.push_back("pause " + std::to_string(milliseconds) + ": " + SceneState());
}

// Where the release had got to: received textures first, then the scene objects,
// and the device's own objects last.
std::string ReleaseState()
{
    // The reverse of SceneState's test: one remaining object is enough for "scene alive", so
    // "scene released" proves that all three are gone.
    return std::string(ReceivedTextureSlots.handles[0] ? "slot held" : "slot empty") +
           (FallbackTextureView || CubeSampler || CubePixelShader ? ", scene alive" : ", scene released");
}

// A swap chain that notes the state of the release when the receiver lets it go,
// which ReleaseGraphicsDevice does after the scene objects.
class ReleaseWatchingSwapChain final : public ForwardingSwapChain {
public:
    explicit ReleaseWatchingSwapChain(IDXGISwapChain* inner) : ForwardingSwapChain(inner) {}

private:
    ~ReleaseWatchingSwapChain() override { Timeline.push_back("swap chain released: " + ReleaseState()); }
};

// A partner of 0 stands for a creation that failed; the receiver must still run and shut down.
struct EntryRunCase : NamedRow<EntryRunCase> {
    PartnerHandle partner;
};

class ReceiverEntryRunTest : public ::testing::TestWithParam<EntryRunCase> {};

// The onCreate hook runs inside wWinMain, between set-up and the message loop, and is where the
// test swaps in its own device and swap chain. Five frames later the window is closed and shutdown
// leaves its trace in Timeline.
TEST_P(ReceiverEntryRunTest, RunsUntilClosedThenDestroysThePartnerWaitsAndReleasesInOrder)
{
    const EntryRunCase& row = GetParam();
    Doubles = PartnerDoubles();
    Doubles.partnerToGive = row.partner;
    Timeline.clear();
    FramesBeforeClose = 5;
    SleepEntry = RecordPauses;
    KeepCreatedDevices();
    // Set-up opens the effect and the fall-back texture by bare names, so the program's folder
    // must be current.
    ASSERT_TRUE(SetCurrentDirectoryW(ProgramFolder().c_str()));

    // Inside the partner's creation the table must be ready and the scene complete;
    // the test then gives the receiver a device that can open a texture it shares.
    SharedTextureHandle shared = 0;
    Doubles.onCreate = [&] {
        Timeline.push_back("create: " + SceneState() +
                           (ReceivedTextureSlots.device == ReceiverGraphics.device ? ", table on the device" : ""));
        // Detach hands over the reference, and the receiver's record takes it in place of its own,
        // so the ordinary shutdown releases the wrapper too.
        SharingDevice = SharedHandleDevice::Over(ReceiverGraphics.device).Detach();
        ReceiverGraphics.device->Release();
        ReceiverGraphics.device = SharingDevice;
        // The table still points at the device it was given before creation; it must change before
        // a texture is shared, or the slot would be opened on the wrong one.
        ResetReceivedTextureSlots(SharingDevice);
        shared = ShareSolidTexture(SharingDevice, {1, 0, 1, 1});
        // As the partner library would, from a thread of its own.
        std::thread libraryThread([&] { Doubles.onShared(nullptr, L"sender", shared, 4, 4, 21, 1, L"screen output"); });
        // Joined before creation returns, so slot 0 is certain to be held by the time shutdown is
        // observed.
        libraryThread.join();
        // Wrapped before the receiver's reference is dropped, so the inner swap chain stays alive
        // throughout.
        IDXGISwapChain* watched = new ReleaseWatchingSwapChain(ReceiverGraphics.swapChain);
        ReceiverGraphics.swapChain->Release();
        ReceiverGraphics.swapChain = watched;
    };
    Doubles.onShutdownCall = [&](const char*) { Timeline.push_back("destroy: " + SceneState()); };

    EXPECT_EQ(RunReceiver(), 0);

    EXPECT_EQ(Doubles.partnerName, OwnProgramNames.receiverPartnerName);
    EXPECT_TRUE(Doubles.partnerArgumentsZero);
    EXPECT_EQ(Doubles.onShared, &OnTextureShared);
    EXPECT_EQ(Doubles.onUnshared, &OnTextureUnshared);
    std::vector<std::string> expected = {"create: slot empty, scene alive, table on the device"};
    // Without a partner the destroy step is missing, but the 500 ms pause still takes place.
    if (row.partner) expected.push_back("destroy: slot held, scene alive");
    expected.push_back("pause 500: slot held, scene alive");
    expected.push_back("swap chain released: slot empty, scene released");
    EXPECT_EQ(Timeline, expected);
    EXPECT_EQ(Doubles.destroyed, row.partner);
    EXPECT_EQ(Doubles.calls.size(), row.partner ? 2u : 1u);
    EXPECT_EQ(ReceivedTextureSlots.handles[0], 0u);
    EXPECT_EQ(ReceiverGraphics.device, nullptr);
    EXPECT_EQ(FallbackTextureView, nullptr);
    EXPECT_FALSE(IsWindow(ReceiverWindow));
    EXPECT_EQ(ReleaseKeptDevice(), 0u) << "the received texture, the scene and the device were all released";
    // The pointer is global, so later tests would otherwise go on recording pauses.
    SleepEntry = Sleep;
}

INSTANTIATE_TEST_SUITE_P(Partners, ReceiverEntryRunTest,
                         ::testing::Values(EntryRunCase{"WithAPartner", 0x5150}, EntryRunCase{"WithoutAPartner", 0}),
                         RowName());

// boxes is the number of error boxes the failure must show.
struct StartUpFailureCase : NamedRow<StartUpFailureCase> {
    bool withEffect;
    bool withTexture;
    int boxes;
};

class ReceiverStartUpFailureTest : public ::testing::TestWithParam<StartUpFailureCase> {};

// The temporary folder holds only the files the row allows. Shaders are made before the texture is
// loaded, so a missing effect stops set-up with a message box, while a missing texture stops it
// silently.
TEST_P(ReceiverStartUpFailureTest, ExitsWithZeroWithoutEverCreatingAPartner)
{
    const StartUpFailureCase& row = GetParam();
    Doubles = PartnerDoubles();
    TempFolder folder;
    if (row.withEffect) folder.CopyFrom(ShippedEffectFile(), L"Tutorial07.fx");
    if (row.withTexture) folder.CopyFrom(ProgramFolder() + L"seafloor.dds", L"seafloor.dds");
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    KeepCreatedDevices();
    // Starts at a value the receiver must not return, so the 0 checked below really comes from the
    // run.
    int exitCode = -1;
    {
        // Must exist before the run, since a message box blocks wWinMain until it is closed.
        MessageBoxCloser closer(L"Error");
        exitCode = RunReceiver();
        EXPECT_EQ(closer.BoxesSeen(), row.boxes);
        if (row.boxes) {
            EXPECT_EQ(closer.LastText(), L"The FX file cannot be compiled.  Please run this executable from the "
                                         L"directory that contains the FX file.");
        }
    }
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(Doubles.calls.empty()) << "no partner after a failed set-up";
    EXPECT_EQ(ReleaseKeptDevice(), 0u) << "whatever set-up made was released";
    EXPECT_EQ(ReceiverGraphics.device, nullptr);
    // The message loop never ran to close the window, so the test destroys it.
    if (ReceiverWindow) DestroyWindow(ReceiverWindow);
    // Windows does not remove a directory that is a process's current one, so the test leaves the
    // folder before it goes out of scope.
    SetCurrentDirectoryW(ProgramFolder().c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverStartUpFailureTest,
                         ::testing::Values(StartUpFailureCase{"WithoutTheEffect", false, true, 1},
                                           StartUpFailureCase{"WithoutTheFallbackTexture", true, false, 0}),
                         RowName());

}  // namespace
