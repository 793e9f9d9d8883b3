// Measures LoadDdsTextureFromFile on large generated files against a baseline of
// one plain read of the same file plus one CreateTexture2D of its data, in the
// same run, and the peak working-set growth of each against the file's size.
//
//   dds_load_bench.exe [runs]
//
// Each peak is taken in a child process that does a single load, so that one
// measurement's memory does not hide another's.

#include "dds_texture_loader.h"
#include "dds_test_files.h"

#include <psapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// BenchFile describes one generated case, and its size fields drive both the bytes written to disk
// and the baseline's level table. The parent process writes each file, times the two load paths in
// turn on a single shared device, then starts itself again once per path for the memory figure.
// The child finds its case by position in the same list and answers through a pipe and its exit
// code. Each load ends with a wait on the device, so the timings include work the driver has
// deferred. The file has to stay on disk until both children have ended.
struct BenchFile {
    const wchar_t* name;
    const char* label;
    DdsFileDescription description;
    uint32_t width;
    uint32_t height;
    uint32_t levels;
    DXGI_FORMAT format;
};

// BC1 stores 4 x 4 blocks of 8 bytes, and partial blocks round up: 8192 x 8192 gives 2048 * 2048 *
// 8 = 33554432 bytes, and a 1 x 1 level still takes 8. Every other format is counted as 4 bytes a
// pixel, so a new format in BenchFiles needs its own case here.
uint64_t LevelBytes(DXGI_FORMAT format, uint64_t w, uint64_t h)
{
    if (format == DXGI_FORMAT_BC1_UNORM) return ((w + 3) / 4) * ((h + 3) / 4) * 8;
    return w * h * 4;
}

// Sums the levels without any header. Sides halve and stop at 1, so 4096 x 4096 RGBA8 with 13
// levels comes to 89478484 bytes. LoadBaseline walks the levels with the same halving, and the two
// have to agree or its pointers leave the data.
uint64_t FileDataBytes(const BenchFile& f)
{
    uint64_t total = 0;
    uint64_t w = f.width, h = f.height;
    for (uint32_t level = 0; level < f.levels; ++level) {
        total += LevelBytes(f.format, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return total;
}

// The order matters: the parent passes an index into this list to the child, which builds the list
// again. Level counts run down to 1 x 1, as 4096 is 2^12 (13 levels) and 8192 is 2^13 (14 levels).
std::vector<BenchFile> BenchFiles()
{
    DdsFileDescription bc1 = LegacyDescription(8192, 8192, 14);
    bc1.pixelFormat = FourCCPixelFormat(MakeFourCC('D', 'X', 'T', '1'));
    return {
        {L"rgba8-4096-mips.dds", "4096 x 4096 RGBA8, 13 levels", LegacyDescription(4096, 4096, 13), 4096, 4096, 13,
         DXGI_FORMAT_R8G8B8A8_UNORM},
        {L"bc1-8192-mips.dds", "8192 x 8192 BC1, 14 levels", bc1, 8192, 8192, 14, DXGI_FORMAT_BC1_UNORM},
    };
}

double NowMs()
{
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Creation may hand the upload to the driver's own thread; both sides wait for it.
void WaitForDevice(ID3D11Device* device, ID3D11DeviceContext* context)
{
    D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
    // Without a query the function returns at once, and that load is timed without the wait.
    ComPtr<ID3D11Query> query;
    if (FAILED(device->CreateQuery(&desc, &query))) return;
    context->End(query.Get());
    BOOL done = FALSE;
    // Flags of 0 let GetData flush the context, so the event does reach the GPU and the loop can
    // end. It spins without sleeping, which keeps scheduler delays out of the timings. An error
    // code also ends it, since only S_FALSE means pending.
    while (context->GetData(query.Get(), &done, sizeof(done), 0) == S_FALSE) {
    }
}

HRESULT LoadWithLoader(ID3D11Device* device, ID3D11DeviceContext* context, const std::wstring& path)
{
    // The view is released on return, after the wait, so each run creates its texture anew and the
    // release falls inside the timed span.
    ComPtr<ID3D11ShaderResourceView> view;
    const HRESULT loaded = LoadDdsTextureFromFile(device, path.c_str(), 0, &view);
    if (FAILED(loaded)) return loaded;
    WaitForDevice(device, context);
    return S_OK;
}

// The least any loader has to do: one read of the whole file, one texture.
HRESULT LoadBaseline(ID3D11Device* device, ID3D11DeviceContext* context, const std::wstring& path, const BenchFile& f)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    FILE_STANDARD_INFO info = {};
    GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info));
    // The size is narrowed to 32 bits because one ReadFile call takes a DWORD count, so the bench
    // files have to stay below 4 GiB.
    const DWORD size = static_cast<DWORD>(info.EndOfFile.QuadPart);
    // Plain new[] leaves the bytes uninitialised, so no zero fill adds to the baseline's time
    // before the read.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    DWORD read = 0;
    const BOOL ok = ReadFile(file, block.get(), size, &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size) return E_FAIL;

    // Holds at most 16 levels; the largest case uses 14.
    D3D11_SUBRESOURCE_DATA table[16] = {};
    // The data is taken to start right after the 4-byte magic and the 124-byte DDS header, with no
    // extended header between.
    const uint8_t* at = block.get() + 128;
    uint64_t w = f.width, h = f.height;
    for (uint32_t level = 0; level < f.levels; ++level) {
        const uint64_t bytes = LevelBytes(f.format, w, h);
        // For BC1 a row is a row of blocks, so the pitch of the 8192 level is 33554432 / 2048 =
        // 16384 bytes. Dividing by the pixel height would give a quarter of that.
        const uint64_t rows = f.format == DXGI_FORMAT_BC1_UNORM ? (h + 3) / 4 : h;
        table[level] = {at, static_cast<UINT>(bytes / rows), static_cast<UINT>(bytes)};
        at += bytes;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = f.width;
    desc.Height = f.height;
    desc.MipLevels = f.levels;
    desc.ArraySize = 1;
    desc.Format = f.format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> texture;
    // The table points into block, which therefore has to live until this call returns; Direct3D
    // has taken its copy of the initial data by then.
    const HRESULT created = device->CreateTexture2D(&desc, table, &texture);
    // Freed before the wait, as the loader frees its block before returning.
    block.reset();
    if (FAILED(created)) return created;
    WaitForDevice(device, context);
    return S_OK;
}

// Parent and children both come through here, so they measure on the same kind of device. Only a
// hardware driver is asked for, with no fallback to a software one.
HRESULT CreateDevice(ID3D11Device** device, ID3D11DeviceContext** context)
{
    return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, device,
                             nullptr, context);
}

// Takes a copy, so sorting leaves the caller's run order alone. An even count averages the middle
// two: 1, 2, 3, 4 gives 2.5. The list must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::wstring TempFolderPath()
{
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    // GetTempPathW ends its result with a backslash, so the name can follow directly. The process
    // id keeps simultaneous runs apart.
    const std::wstring folder = std::wstring(base) + L"dds-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // Comparing with the full size also rejects a write whose length was cut by the 32-bit cast.
    return ok && written == bytes.size();
}

// Child mode: one load, then the peak working-set growth in bytes on stdout.
int MeasurePeak(const wchar_t* mode, const wchar_t* path, int fileIndex)
{
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    if (FAILED(CreateDevice(&device, &context))) return 3;
    // Read once the device exists, so the memory it still holds at this point is not counted as
    // growth from the load.
    PROCESS_MEMORY_COUNTERS before = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before));
    const BenchFile f = BenchFiles()[fileIndex];
    const HRESULT loaded = std::wcscmp(mode, L"loader") == 0 ? LoadWithLoader(device.Get(), context.Get(), path)
                                                             : LoadBaseline(device.Get(), context.Get(), path, f);
    PROCESS_MEMORY_COUNTERS after = {};
    // The peak counter keeps its high mark, so a block that the load has already freed still shows
    // in it.
    GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after));
    if (FAILED(loaded)) return 4;
    std::printf("%llu\n", static_cast<unsigned long long>(after.PeakWorkingSetSize - before.WorkingSetSize));
    return 0;
}

// Runs this program in child mode and reads the number it prints.
double ChildPeakBytes(const wchar_t* mode, const std::wstring& path, int fileIndex)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    // Only the write end should reach the child; the read end stays private to this process.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --peak " + mode + L" \"" + path + L"\" " + std::to_wstring(fileIndex);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // has to be on for the child to use the pipe as its stdout.
    const BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The parent's copy must be closed before reading: while any write end is open, ReadFile would
    // keep waiting after the child has exited.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(readEnd);
    // Waiting comes after the pipe is drained, so a child can never be stuck on a full pipe while
    // the parent waits for it.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (exitCode != 0) return -1;
    return std::strtod(output.c_str(), nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 5 && std::wcscmp(argv[1], L"--peak") == 0) return MeasurePeak(argv[2], argv[3], _wtoi(argv[4]));
    // Text that is not a number becomes 0 and is raised to 1, so Median always has a sample.
    const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 9;

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    const HRESULT created = CreateDevice(&device, &context);
    if (FAILED(created)) {
        std::printf("no Direct3D 11 device: 0x%08lx\n", static_cast<unsigned long>(created));
        return 1;
    }
    const std::wstring folder = TempFolderPath();
    std::printf("DDS loader benchmark: median of %d runs each, loader and baseline interleaved\n", runs);
    std::printf("baseline = one ReadFile of the whole file + one CreateTexture2D of its data\n\n");

    int status = 0;
    const std::vector<BenchFile> files = BenchFiles();
    for (size_t index = 0; index < files.size(); ++index) {
        const BenchFile& f = files[index];
        const std::wstring path = folder + L"\\" + f.name;
        const std::vector<uint8_t> bytes = DdsFileBytes(f.description, FileDataBytes(f));
        if (!WriteFileBytes(path, bytes)) {
            std::printf("%s: cannot write the file\n", f.label);
            status = 1;
            continue;
        }
        const double fileMb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);

        // One of each first, so that both start from a warm file cache.
        HRESULT result = LoadWithLoader(device.Get(), context.Get(), path);
        if (SUCCEEDED(result)) result = LoadBaseline(device.Get(), context.Get(), path, f);
        std::vector<double> loader;
        std::vector<double> baseline;
        for (int run = 0; run < runs && SUCCEEDED(result); ++run) {
            double start = NowMs();
            result = LoadWithLoader(device.Get(), context.Get(), path);
            loader.push_back(NowMs() - start);
            // Leaves loader one entry longer than baseline, which does no harm because the failure
            // branch below skips the figures.
            if (FAILED(result)) break;
            start = NowMs();
            result = LoadBaseline(device.Get(), context.Get(), path, f);
            baseline.push_back(NowMs() - start);
        }
        if (FAILED(result)) {
            std::printf("%s: load failed with 0x%08lx\n", f.label, static_cast<unsigned long>(result));
            status = 1;
            DeleteFileW(path.c_str());
            continue;
        }
        const double loaderMs = Median(loader);
        const double baselineMs = Median(baseline);
        // The children run after the timed loop, so their loads do not compete with it for the
        // disk or GPU.
        const double loaderPeak = ChildPeakBytes(L"loader", path, static_cast<int>(index));
        const double baselinePeak = ChildPeakBytes(L"baseline", path, static_cast<int>(index));
        const double mb = 1024.0 * 1024.0;
        std::printf("%s, file %.1f MiB\n", f.label, fileMb);
        std::printf("  loader    median %8.2f ms  (min %.2f, max %.2f)\n", loaderMs,
                    *std::min_element(loader.begin(), loader.end()), *std::max_element(loader.begin(), loader.end()));
        std::printf("  baseline  median %8.2f ms  (min %.2f, max %.2f)\n", baselineMs,
                    *std::min_element(baseline.begin(), baseline.end()),
                    *std::max_element(baseline.begin(), baseline.end()));
        // A loader median of 12 ms against a baseline of 10 ms prints +20.0 %.
        std::printf("  overhead  %+.1f %%\n", 100.0 * (loaderMs - baselineMs) / baselineMs);
        std::printf("  peak working-set growth: loader %.1f MiB (%.2f x file), baseline %.1f MiB (%.2f x file)\n\n",
                    loaderPeak / mb, loaderPeak / mb / fileMb, baselinePeak / mb, baselinePeak / mb / fileMb);
        DeleteFileW(path.c_str());
    }
    // Removes only an empty folder, so the files have to be deleted first.
    RemoveDirectoryW(folder.c_str());
    return status;
}
