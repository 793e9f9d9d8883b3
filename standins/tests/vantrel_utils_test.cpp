// The stand-in interop library on the real Direct3D 9Ex of the platform.
#include <gtest/gtest.h>

#include <windows.h>

#include <d3d11.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug_line_capture.h"
#include "table_rows.h"
#include "test_device.h"
#include "vantrel_utils.h"
#include "vantrel_utils_test_seam.h"

using Microsoft::WRL::ComPtr;

namespace {

// With these two values the expected log lines further down read "usage 1, format 116".
const uint32_t RenderTarget = D3DUSAGE_RENDERTARGET;
const uint32_t Float4Format = D3DFMT_A32B32G32R32F;
// Appears in the expected log lines as 0x8876086c.
const HRESULT NotInitialized = D3DERR_INVALIDCALL;

bool RunningUnderWine()
{
    // ntdll.dll is loaded in every Windows process, so the module handle needs no check. Wine's
    // build of it exports wine_get_version and the one of Windows does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Test double of the device's CreateTexture: the real call, then what Wine lacks.
struct MakerScript {
    bool madeUpHandle = false;  // a non-zero handle where the platform gave none; nothing ever opens it
    bool noHandle = false;      // asks for an unshared texture, as a platform without sharing gives
    bool keep = false;          // keeps a reference of the test's own in `kept`
    // Guards `nextHandle` and `kept` inside the double, because one test creates textures from
    // four threads at once. The tests themselves touch `kept` without it, and do so with no
    // creating thread running.
    std::mutex lock;
    std::vector<ComPtr<IDirect3DTexture9>> kept;
    // The next made-up value. It goes up by 4 for each handle given, so two textures in a row get
    // 0x40000000 and 0x40000004 and the log tests can name them exactly.
    uintptr_t nextHandle = 0x40000000;
};
// The double is handed over as a plain function with no context argument, so its settings and
// results have to live at file scope.
MakerScript Script;

// Runs in place of the device's own call once UseScriptedMaker has installed it. Made-up mode
// reads *sharedHandle after the call, so the pointer must not be null then, and the value must
// still be null where the platform gave nothing.
HRESULT ScriptedCreateTexture(IDirect3DDevice9Ex* device, UINT width, UINT height, UINT levels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle)
{
    // A null handle pointer asks Direct3D for an ordinary, unshared texture. The caller's handle
    // variable is then left as it was.
    const HRESULT hr = device->CreateTexture(width, height, levels, usage, format, pool, texture,
                                             Script.noHandle ? nullptr : sharedHandle);
    // A refused texture leaves before the script is touched: it uses up no made-up handle and
    // nothing is kept, so the next success still gets the value that was due.
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(Script.lock);
    if (Script.madeUpHandle && *sharedHandle == nullptr) {
        *sharedHandle = reinterpret_cast<HANDLE>(Script.nextHandle);
        Script.nextHandle += 4;
    }
    // Storing the raw pointer in a ComPtr adds a reference. The test can later reset it and read
    // from the returned count who else still holds the texture.
    if (Script.keep) Script.kept.push_back(*texture);
    return hr;
}

// The handle the double gives back: the platform's, a made-up one where the platform
// gave none, or none at all (an unshared texture).
enum class GivenHandle { Platforms, MadeUp, None };
// Whether the test keeps a reference of its own to each texture made.
enum class TestReference { None, Kept };

// Test double of the Direct3D object's CreateDeviceEx: refuses every device, and
// keeps a reference to the object it was called on.
struct RefusedDevices {
    // One entry per attempt, in call order, so a test can check both which modes were tried and
    // which came first.
    std::vector<DWORD> vertexProcessing;
    // A second refusal on the same object leaves this at one reference, so the count after a reset
    // tells how many others remain.
    ComPtr<IDirect3D9Ex> direct3d;
};
RefusedDevices Refused;

// Fails in the way a machine without a usable device would: null output and D3DERR_NOTAVAILABLE.
// An init that meets it has to run through all its attempts and then clean up.
HRESULT RefuseDevice(IDirect3D9Ex* direct3d, UINT, D3DDEVTYPE, HWND, DWORD flags, D3DPRESENT_PARAMETERS*,
                     D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device)
{
    *device = nullptr;
    Refused.direct3d = direct3d;
    // The mask drops every other creation flag, so the comparison in the test does not depend on
    // what else is asked for.
    Refused.vertexProcessing.push_back(flags &
                                       (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    return D3DERR_NOTAVAILABLE;
}

// `count` carries the address of an int owned by the caller, which must start at a set value
// because it is only added to here.
BOOL CALLBACK CountDeviceWindows(HWND window, LPARAM count)
{
    // The buffer starts empty, so a failed name query simply does not match. A longer class name
    // is cut to 63 characters, which cannot equal the much shorter name looked for.
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == L"VantrelUtilsDeviceWindow") ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// The library keeps its device, its texture list and its installed makers between calls, so every
// test has to hand back a released library with no doubles in it. `Refused` is not reset here; the
// tests that use it clear it themselves.
class InteropLibrary : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The result is ignored on purpose: a test that has already released gets the "not
        // initialized" code here, which is no failure.
        ReleaseDX9Ex();
        SetDX9ExTextureMakerForTests(nullptr);
        SetDX9ExDeviceMakerForTests(nullptr);
        Script.kept.clear();
        // Tests that expect 0x40000000 by name rely on the count starting over.
        Script.nextHandle = 0x40000000;
    }
    // Sets all three switches each time, so nothing carries over from an earlier call. It may be
    // called again in the middle of a test, before or after init; `nextHandle` runs on across such
    // calls.
    void UseScriptedMaker(GivenHandle handle, TestReference reference)
    {
        Script.madeUpHandle = handle == GivenHandle::MadeUp;
        Script.noHandle = handle == GivenHandle::None;
        Script.keep = reference == TestReference::Kept;
        SetDX9ExTextureMakerForTests(ScriptedCreateTexture);
    }
};

TEST_F(InteropLibrary, CallsBeforeInitOrAfterReleaseAreRefused)
{
    // Both outputs start as non-zero junk, so the checks below prove that a refused call clears
    // them and does not merely leave them alone.
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
    SharedTextureHandle handle = 1;
    EXPECT_EQ(CreateDX9ExTexture(8, 8, RenderTarget, Float4Format, &texture, &handle), NotInitialized);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(ReleaseDX9Ex(), NotInitialized);

    ASSERT_EQ(InitDX9Ex(), S_OK);
    // Inits are not counted: after these two, the single release below already brings back the
    // refusing state.
    EXPECT_EQ(InitDX9Ex(), S_OK) << "a second init keeps the device";
    ASSERT_EQ(ReleaseDX9Ex(), S_OK);

    EXPECT_EQ(CreateDX9ExTexture(8, 8, RenderTarget, Float4Format, &texture, &handle), NotInitialized);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(ReleaseDX9Ex(), NotInitialized);

    ASSERT_EQ(InitDX9Ex(), S_OK) << "init again after a release";
    EXPECT_EQ(CreateDX9ExTexture(8, 8, RenderTarget, Float4Format, &texture, &handle), S_OK);
    // S_OK alone does not promise a texture. Where the platform gives no handle the call still
    // succeeds, with both outputs empty, so the test asks that they agree and not that they are
    // set.
    EXPECT_EQ(texture != nullptr, handle != 0) << "a texture comes with its handle or not at all";
}

// A failed init takes down what it made on the way, so the library is as before it:
// refusing calls, and made afresh by the next init.
TEST_F(InteropLibrary, AFailedInitLeavesNothingBehind)
{
    // Clears what another test may have recorded, since the attempts are compared as a whole list.
    Refused = RefusedDevices();
    SetDX9ExDeviceMakerForTests(RefuseDevice);
    EXPECT_EQ(InitDX9Ex(), D3DERR_NOTAVAILABLE);
    // Null puts the normal device creation back, which the init at the end of this test needs.
    SetDX9ExDeviceMakerForTests(nullptr);
    // Hardware vertex processing is tried first and software second, once each. The result of the
    // failed init is the one the double gave.
    EXPECT_EQ(Refused.vertexProcessing, (std::vector<DWORD>{static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING),
                                                            static_cast<DWORD>(D3DCREATE_SOFTWARE_VERTEXPROCESSING)}));
    ASSERT_NE(Refused.direct3d, nullptr);
    // Reset returns the references left after the test's own is gone. Zero means the failed init
    // let go of the object it had created.
    EXPECT_EQ(Refused.direct3d.Reset(), 0u) << "the library still holds its Direct3D object";
    // This thread's windows only: other tests' processes have device windows of their own.
    int deviceWindows = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountDeviceWindows, reinterpret_cast<LPARAM>(&deviceWindows));
    EXPECT_EQ(deviceWindows, 0) << "the device window is still there";
    WNDCLASSEXW windowClass = {};
    // GetClassInfoExW wants the structure size filled in. Without it the call could fail for that
    // reason and the check would pass without proving anything.
    windowClass.cbSize = sizeof(windowClass);
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), L"VantrelUtilsDeviceWindow", &windowClass))
        << "the window class is still registered";

    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    EXPECT_EQ(CreateDX9ExTexture(8, 8, RenderTarget, Float4Format, &texture, &handle), NotInitialized);
    EXPECT_EQ(ReleaseDX9Ex(), NotInitialized) << "there is no device to release";
    ASSERT_EQ(InitDX9Ex(), S_OK);
    EXPECT_EQ(CreateDX9ExTexture(8, 8, RenderTarget, Float4Format, &texture, &handle), S_OK);
}

TEST_F(InteropLibrary, BadArgumentsGetTheirOwnResult)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    struct Row {
        const char* what;
        uint32_t width, height, format;
        bool nullTexture, nullHandle;
        HRESULT expected;
    } rows[] = {
        {"null texture output", 8, 8, Float4Format, true, false, E_POINTER},
        {"null handle output", 8, 8, Float4Format, false, true, E_POINTER},
        {"zero width", 0, 8, Float4Format, false, false, E_INVALIDARG},
        {"zero height", 8, 0, Float4Format, false, false, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        // The junk is put back for each row, or a clearing done by the row before would hide a row
        // that clears nothing.
        texture = reinterpret_cast<IDirect3DTexture9*>(1);
        handle = 1;
        HRESULT hr = CreateDX9ExTexture(row.width, row.height, RenderTarget, row.format,
                                        row.nullTexture ? nullptr : &texture, row.nullHandle ? nullptr : &handle);
        EXPECT_EQ(hr, row.expected) << row.what;
        // The rows with one null output still check the other: with a null texture pointer the
        // handle must come back as 0, and the other way round.
        if (!row.nullTexture) {
            EXPECT_EQ(texture, nullptr) << row.what;
        }
        if (!row.nullHandle) {
            EXPECT_EQ(handle, 0u) << row.what;
        }
    }
    // The device's own refusal is passed on.
    EXPECT_LT(CreateDX9ExTexture(8, 8, RenderTarget, 0x7FFFFFF0u, &texture, &handle), 0) << "unknown format";
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(handle, 0u);
}

TEST_F(InteropLibrary, TexturesHaveTheRequestedDescription)
{
    // Without a made-up handle Wine would yield no texture at all, and there would be nothing here
    // to describe.
    UseScriptedMaker(GivenHandle::MadeUp, TestReference::None);
    ASSERT_EQ(InitDX9Ex(), S_OK);
    struct Row {
        uint32_t width, height, usage, format;
    } rows[] = {
        {320, 240, RenderTarget, Float4Format},
        {64, 32, 0, D3DFMT_A8R8G8B8},
        {1, 1, RenderTarget, D3DFMT_X8R8G8B8},
    };
    for (const Row& row : rows) {
        IDirect3DTexture9* texture = nullptr;
        SharedTextureHandle handle = 0;
        ASSERT_EQ(CreateDX9ExTexture(row.width, row.height, row.usage, row.format, &texture, &handle), S_OK)
            << row.width << "x" << row.height << " format " << row.format;
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC description = {};
        ASSERT_EQ(texture->GetLevelDesc(0, &description), S_OK);
        // A level count of 0 in the creation call would give a full mipmap chain, for example nine
        // levels for 320 x 240. This pins it to the single top level.
        EXPECT_EQ(texture->GetLevelCount(), 1u);
        EXPECT_EQ(description.Width, row.width);
        EXPECT_EQ(description.Height, row.height);
        EXPECT_EQ(static_cast<uint32_t>(description.Format), row.format);
        EXPECT_EQ(description.Usage, row.usage);
        EXPECT_EQ(description.Pool, D3DPOOL_DEFAULT);
    }
}

TEST_F(InteropLibrary, OnWineThousandsOfCallsGiveNoneAndHoldNothing)
{
    if (!RunningUnderWine()) GTEST_SKIP() << "not running under Wine";
    // No double is installed, so these are the platform's own answers. Were a texture held per
    // call, the list would be full after 64 and call number 64, counted from 0, would fail the
    // assertion.
    ASSERT_EQ(InitDX9Ex(), S_OK);
    // The sender's request, once a second for a quarter of an hour; the list holds 64.
    for (int call = 0; call < 1000; ++call) {
        IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
        SharedTextureHandle handle = 1;
        ASSERT_EQ(CreateDX9ExTexture(320, 240, RenderTarget, Float4Format, &texture, &handle), S_OK) << "call " << call;
        ASSERT_EQ(texture, nullptr) << "call " << call;
        ASSERT_EQ(handle, 0u) << "call " << call << ": Wine 8 has no shared resources; a non-zero handle is made up";
    }
    EXPECT_EQ(HeldDX9ExTextureCount(), 0u);
}

TEST_F(InteropLibrary, ATextureWithoutAHandleIsReleasedNotJustDropped)
{
    // Wine gives no handle of its own; elsewhere the double asks for an unshared texture.
    UseScriptedMaker(RunningUnderWine() ? GivenHandle::Platforms : GivenHandle::None, TestReference::Kept);
    ASSERT_EQ(InitDX9Ex(), S_OK);
    // Three rounds, with sizes 8, 16 and 32.
    for (uint32_t size = 8; size <= 32; size *= 2) {
        IDirect3DTexture9* texture = nullptr;
        SharedTextureHandle handle = 0;
        ASSERT_EQ(CreateDX9ExTexture(size, size, RenderTarget, Float4Format, &texture, &handle), S_OK) << size;
        EXPECT_EQ(texture, nullptr) << size;
        EXPECT_EQ(handle, 0u) << size;
        ASSERT_EQ(Script.kept.size(), 1u) << size;
        // The test's reference must be the last one. A library that cleared its outputs but forgot
        // to release would leave a count of 1 here.
        EXPECT_EQ(Script.kept.back().Reset(), 0u) << size << ": the library still holds the texture";
        // The reset above emptied the pointer but left its place in the list. Clearing keeps the
        // size check at 1 for the next round.
        Script.kept.clear();
    }
    EXPECT_EQ(HeldDX9ExTextureCount(), 0u);
}

TEST_F(InteropLibrary, TheSharedHandleOpensInDirect3D11)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    ASSERT_EQ(CreateDX9ExTexture(320, 240, RenderTarget, Float4Format, &texture, &handle), S_OK);
    // No handle comes with S_OK too, so this is a property of the platform to skip on, not an
    // error.
    if (handle == 0) GTEST_SKIP() << "platform gives no shared handle";

    ComPtr<ID3D11Device> device;
    ASSERT_EQ(CreateTestDevice(&device, nullptr), S_OK);
    {
        ComPtr<ID3D11Resource> resource;
        // The handle travels as an integer and is turned back into a HANDLE through a
        // pointer-sized one.
        HRESULT opened = device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                                    IID_PPV_ARGS(&resource));
        EXPECT_EQ(opened, S_OK);
        ComPtr<ID3D11Texture2D> shared;
        if (resource) {
            EXPECT_EQ(resource.As(&shared), S_OK);
        }
        if (shared) {
            D3D11_TEXTURE2D_DESC description = {};
            shared->GetDesc(&description);
            EXPECT_EQ(description.Width, 320u);
            EXPECT_EQ(description.Height, 240u);
            // The same layout under two naming orders: Direct3D 9 names channels from the highest
            // bits down, DXGI from the lowest up. Red comes first in memory in both.
            EXPECT_EQ(description.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
        }
    }
    // The inner block has ended, so the opened resource and texture are gone. Alive, they would
    // keep references to the device and the count could not reach 0.
    EXPECT_EQ(device.Reset(), 0u);
}

TEST_F(InteropLibrary, TexturesWithAHandleAreHeldUntilRelease)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    std::vector<ComPtr<IDirect3DTexture9>> held;
    // Every second texture gets a handle; the others are let go at once.
    for (uint32_t i = 1; i <= 6; ++i) {
        // Textures 1, 3 and 5 are shared, which gives the three held ones counted after the loop.
        const bool shared = i % 2 == 1;
        // Wine already gives no handle when left to itself; elsewhere the double has to ask for an
        // unshared texture to get the same result.
        GivenHandle given = RunningUnderWine() ? GivenHandle::Platforms : GivenHandle::None;
        if (shared) given = GivenHandle::MadeUp;
        UseScriptedMaker(given, TestReference::Kept);
        IDirect3DTexture9* texture = nullptr;
        SharedTextureHandle handle = 0;
        ASSERT_EQ(CreateDX9ExTexture(16 * i, 16, RenderTarget, Float4Format, &texture, &handle), S_OK) << i;
        ASSERT_EQ(Script.kept.size(), 1u) << i;
        if (shared) {
            EXPECT_NE(handle, 0u) << i;
            // The caller gets the very texture that was created, as a plain pointer that carries
            // no reference of its own.
            EXPECT_EQ(texture, Script.kept.back().Get()) << i;
            held.push_back(Script.kept.back());
        } else {
            EXPECT_EQ(texture, nullptr) << i;
            EXPECT_EQ(Script.kept.back().Reset(), 0u) << i << ": an unshared texture is still held";
        }
        Script.kept.clear();
    }
    EXPECT_EQ(HeldDX9ExTextureCount(), 3u);
    ComPtr<IDirect3DDevice9> device;
    // GetDevice adds a reference, which lets the test look at the device's count after the library
    // has let go of it.
    ASSERT_EQ(held[0]->GetDevice(&device), S_OK);
    // The library's reference is the one besides the test's.
    EXPECT_EQ(held[0]->AddRef(), 3u);
    EXPECT_EQ(held[0]->Release(), 2u);

    ASSERT_EQ(ReleaseDX9Ex(), S_OK);
    EXPECT_EQ(HeldDX9ExTextureCount(), 0u);
    // Each reset returning 0 shows that the release dropped the library's reference. The textures
    // also have to go before the device check, as they can keep the device alive.
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].Reset(), 0u) << "texture " << i;
    EXPECT_EQ(device.Reset(), 0u) << "the library kept a device reference";
}

TEST_F(InteropLibrary, ThreadsMayCreateAtOnceUpToTheCapacity)
{
    // Made-up handles make every texture a held one under Wine as well; otherwise the list would
    // never fill there.
    UseScriptedMaker(GivenHandle::MadeUp, TestReference::None);
    ASSERT_EQ(InitDX9Ex(), S_OK);
    const int Threads = 4;
    // 4 threads times 16 creates is 64, exactly the capacity, so no call may fail and no place may
    // be lost to a race.
    const int CreatesEach = 16;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // `t` is captured by value because the loop changes it while threads run. `failures` can
        // be a reference since all threads are joined before it goes out of scope.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < CreatesEach; ++i) {
                IDirect3DTexture9* texture = nullptr;
                SharedTextureHandle handle = 0;
                if (CreateDX9ExTexture(static_cast<uint32_t>(8 + t), static_cast<uint32_t>(8 + i), 0, D3DFMT_A8R8G8B8,
                                       &texture, &handle) != S_OK)
                    failures++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(HeldDX9ExTextureCount(), 64u);
    // The fixed list is full.
    IDirect3DTexture9* texture = nullptr;
    SharedTextureHandle handle = 0;
    // The 65th texture. It is refused with its output cleared, and the 64 held ones stay until the
    // release.
    EXPECT_EQ(CreateDX9ExTexture(8, 8, 0, D3DFMT_A8R8G8B8, &texture, &handle), E_OUTOFMEMORY);
    EXPECT_EQ(texture, nullptr);
    ASSERT_EQ(ReleaseDX9Ex(), S_OK);
    ASSERT_EQ(InitDX9Ex(), S_OK);
    EXPECT_EQ(CreateDX9ExTexture(8, 8, 0, D3DFMT_A8R8G8B8, &texture, &handle), S_OK) << "the list empties on release";
}

// The lines a call added to the capture since `before` lines.
std::vector<std::string> LinesSince(const DebugLineCapture& capture, size_t before)
{
    // Works on a copy, so the capture keeps its lines. `before` must be a count taken earlier from
    // the same capture; a larger number would put the end of the erased range past the end of the
    // list.
    std::vector<std::string> lines = capture.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    return lines;
}

// `pattern` is the whole line, or its start and end around one "*".
bool LineMatches(const std::string& line, const std::string& pattern)
{
    const size_t star = pattern.find('*');
    // Without a star the whole line has to be equal. Only the first star is a wildcard; a later
    // one would be compared as a plain character.
    if (star == std::string::npos) return line == pattern;
    const std::string start = pattern.substr(0, star), end = pattern.substr(star + 1);
    // The length check stops start and end from sharing characters: for the pattern "ab*ba" the
    // line "aba" has the right start and the right end, but its 3 characters are fewer than the 4
    // needed.
    return line.size() >= start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// Outputs of Create, at file scope so that the lambdas in the table below need no captures. The
// pointer owns no reference, and after a release it must not be used.
IDirect3DTexture9* Texture = nullptr;
SharedTextureHandle Handle = 0;

// Shorthand for the log tests, which look at the result and the written line and not at the
// texture.
HRESULT Create(uint32_t width, uint32_t height, uint32_t format = Float4Format)
{
    return CreateDX9ExTexture(width, height, RenderTarget, format, &Texture, &Handle);
}

// The rows are one continuous story, not separate cases. The try number runs from 1 to 4 on the
// first device, then reads 1 for the create after the release and 1 again on the new device, so
// moving or adding a row changes the expected text of later ones.
TEST_F(InteropLibrary, EachCallWritesOneLineOfWhatItGave)
{
    DebugLineCapture capture;
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT result;  // S_FALSE: any failure, as the device decides
        const char* line;
    } rows[] = {
        {"release before init", [] { return ReleaseDX9Ex(); }, NotInitialized,
         "VantrelUtils: ReleaseDX9Ex -> 0x8876086c: there was no device to release"},
        {"init", [] { return InitDX9Ex(); }, S_OK, "VantrelUtils: InitDX9Ex -> 0x00000000: Direct3D 9Ex device made"},
        {"init again", [] { return InitDX9Ex(); }, S_OK,
         "VantrelUtils: InitDX9Ex -> 0x00000000: the device was made before"},
        {"zero width", [] { return Create(0, 240); }, E_INVALIDARG,
         "VantrelUtils: CreateDX9ExTexture(0 x 240, usage 1, format 116) -> 0x80070057, handle 0x0: width and height "
         "must not be 0 (try 1; not written again until it changes)"},
        {"null output", [] { return CreateDX9ExTexture(320, 240, RenderTarget, Float4Format, nullptr, &Handle); },
         E_POINTER,
         "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x80004003, handle 0x0: an output "
         "pointer is null (try 2; not written again until it changes)"},
        {"shared", [] { return Create(320, 240); }, S_OK,
         "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x40000000: shared; "
         "held until ReleaseDX9Ex (1 of 64) (try 3; not written again until it changes)"},
        {"unknown format", [] { return Create(8, 8, 0x7FFFFFF0u); }, S_FALSE,
         "VantrelUtils: CreateDX9ExTexture(8 x 8, usage 1, format 2147483632) -> 0x*, handle 0x0: the Direct3D 9Ex "
         "device refused the texture (try 4; not written again until it changes)"},
        {"release", [] { return ReleaseDX9Ex(); }, S_OK,
         "VantrelUtils: ReleaseDX9Ex -> 0x00000000: released 1 texture(s) and the device, after 4 CreateDX9ExTexture "
         "call(s)"},
        {"create after release", [] { return Create(320, 240); }, NotInitialized,
         "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x8876086c, handle 0x0: InitDX9Ex has "
         "not made the device (or ReleaseDX9Ex came after it) (try 1; not written again until it changes)"},
        {"init the device refuses",
         [] {
             // The refusing double is in place for this one init. The next row needs the normal
             // creation back.
             SetDX9ExDeviceMakerForTests(RefuseDevice);
             const HRESULT hr = InitDX9Ex();
             SetDX9ExDeviceMakerForTests(nullptr);
             // Drops the reference to the Direct3D object which the double took, so it does not
             // outlive this row.
             Refused = RefusedDevices();
             return hr;
         },
         D3DERR_NOTAVAILABLE,
         "VantrelUtils: InitDX9Ex -> 0x8876086a: no Direct3D 9Ex device, with hardware or software vertex processing"},
        {"init after the refusals", [] { return InitDX9Ex(); }, S_OK,
         "VantrelUtils: InitDX9Ex -> 0x00000000: Direct3D 9Ex device made"},
        {"shared, the first try of the new device", [] { return Create(320, 240); }, S_OK,
         "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x*: shared; "
         "held until ReleaseDX9Ex (1 of 64) (try 1; not written again until it changes)"},
    };
    // Handles from 0x40000000 on, where the platform gives none.
    UseScriptedMaker(GivenHandle::MadeUp, TestReference::None);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The count is taken right before the call, so the lines of earlier rows are left out of
        // the comparison.
        const size_t before = capture.Lines().size();
        const HRESULT result = row.call();
        if (row.result == S_FALSE) {
            EXPECT_LT(result, 0);
        } else {
            EXPECT_EQ(result, row.result);
        }
        const std::vector<std::string> added = LinesSince(capture, before);
        // Exactly one line: both silence and a second line fail. It also has to stop here, because
        // the next check reads the first element.
        ASSERT_EQ(added.size(), 1u) << capture.Text();
        EXPECT_TRUE(LineMatches(added[0], row.line)) << added[0] << "\nexpected\n" << row.line;
    }
}

TEST_F(InteropLibrary, ARepeatedOutcomeWritesNoLineUntilItChanges)
{
    ASSERT_EQ(InitDX9Ex(), S_OK);
    // Created after the init, so the line of that call is not among the expected ones.
    DebugLineCapture capture;
    // As the sender asks under Wine: no handle, once a second.
    UseScriptedMaker(GivenHandle::None, TestReference::None);
    // Tries 1 to 10 have the same outcome, so the first one alone is written.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Create(320, 240), S_OK);
    UseScriptedMaker(GivenHandle::MadeUp, TestReference::None);
    ASSERT_EQ(Create(320, 240), S_OK);
    // Tries 11 and 12 are both written: the handle goes from 0x40000000 to 0x40000004 and the held
    // count from 1 to 2.
    ASSERT_EQ(Create(320, 240), S_OK) << "a second shared texture is a new outcome: its handle is new";
    UseScriptedMaker(GivenHandle::None, TestReference::None);
    // Tries 13 to 17. The outcome is that of the first ten, yet it is written once more, because
    // the comparison is with the last outcome and not with all earlier ones.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Create(320, 240), S_OK);
    // Tries 18 to 20. A new size is enough to count as a change, even though the result and the
    // handle stay the same.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Create(640, 480), S_OK);
    ASSERT_EQ(ReleaseDX9Ex(), S_OK);

    const std::string noHandle = ": the platform gave no shared handle; nothing held (try ";
    const std::string tail = "; not written again until it changes)";
    const std::vector<std::string> expected = {
        "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x0" + noHandle + "1" +
            tail,
        "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x40000000: shared; "
        "held until ReleaseDX9Ex (1 of 64) (try 11" +
            tail,
        "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x40000004: shared; "
        "held until ReleaseDX9Ex (2 of 64) (try 12" +
            tail,
        "VantrelUtils: CreateDX9ExTexture(320 x 240, usage 1, format 116) -> 0x00000000, handle 0x0" + noHandle + "13" +
            tail,
        "VantrelUtils: CreateDX9ExTexture(640 x 480, usage 1, format 116) -> 0x00000000, handle 0x0" + noHandle + "18" +
            tail,
        "VantrelUtils: ReleaseDX9Ex -> 0x00000000: released 2 texture(s) and the device, after 20 CreateDX9ExTexture "
        "call(s)",
    };
    // Compares the whole list, so an extra, missing or misplaced line fails. The last one shows
    // that silent tries are counted too: 10 + 2 + 5 + 3 = 20 calls, with 2 textures held.
    EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(InteropLibrary, AFullListNamesItsLimitOnce)
{
    UseScriptedMaker(GivenHandle::MadeUp, TestReference::None);
    ASSERT_EQ(InitDX9Ex(), S_OK);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Create(8, 8), S_OK) << i;
    // Starts after the list has been filled, which leaves the 64 lines of those creates out.
    DebugLineCapture capture;
    // Tries 65 to 67 fail alike, so one line appears and it carries the number 65.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Create(8, 8), E_OUTOFMEMORY) << i;
    const std::vector<std::string> expected = {
        "VantrelUtils: CreateDX9ExTexture(8 x 8, usage 1, format 116) -> 0x8007000e, handle 0x0: the library holds 64 "
        "textures, its limit, until ReleaseDX9Ex (try 65; not written again until it changes)",
    };
    EXPECT_EQ(capture.Lines(), expected);
}

}  // namespace
