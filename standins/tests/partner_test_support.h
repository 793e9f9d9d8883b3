// Helpers for the Vantrel tests: a registry of each test's own, a recorder for
// callbacks heard in this process, and a partner probe process driven over pipes.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "registry_layout.h"
#include "vantrel.h"

namespace partner_test {

const DWORD kWaitMs = 10000;

// Gives this process (and the probes it starts, which inherit the environment) a
// registry that no other test shares; returns its name.
std::wstring UseFreshRegistry();

struct Heard {
    bool shared = false;
    std::wstring announcer;
    uint64_t handle = 0;
    uint32_t width = 0, height = 0, format = 0, usage = 0;
    std::wstring description;
    size_t announcerLength = 0;  // wcsnlen over the record size, to catch unterminated text
    size_t descriptionLength = 0;
};

// Collects the callbacks of in-process partners; context is the Recorder.
class Recorder {
public:
    static int32_t OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description);
    static int32_t OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle);

    // Waits, bounded, until the predicate holds over everything heard so far.
    bool WaitUntil(const std::function<bool(const std::vector<Heard>&)>& done, DWORD timeoutMs = kWaitMs);
    bool WaitForShared(uint64_t handle, DWORD timeoutMs = kWaitMs);
    bool WaitForUnshared(uint64_t handle, DWORD timeoutMs = kWaitMs);
    std::vector<Heard> Events();
    size_t CountShared(uint64_t handle);
    size_t CountUnshared(uint64_t handle);

    std::function<void(const Heard&)> during;  // runs inside the callback, before it returns
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};

private:
    void Add(const Heard& heard);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> events_;
};

// One vantrel-partner-probe.exe, killed when this object goes.
class Probe {
public:
    static std::unique_ptr<Probe> Start();
    ~Probe();

    int Create(const std::string& name, bool listen);  // probe-side index, -1 for a zero handle
    int Share(int index, uint64_t handle, uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
              const std::string& description);
    int Destroy(int index);
    bool Send(const std::string& line);
    void Kill();
    bool WaitForExit(DWORD timeoutMs);
    DWORD ProcessId() const { return processId_; }

    // Lines are tab-split; a reply is the next unread line of its kind.
    bool WaitForReply(const std::string& kind, std::vector<std::string>* fields, DWORD timeoutMs = kWaitMs);
    bool WaitUntil(const std::function<bool(const std::vector<std::vector<std::string>>&)>& done,
                   DWORD timeoutMs = kWaitMs);
    // Not for use inside WaitUntil's predicate, which gets the lines already: use CountHeardIn.
    size_t CountHeard(const std::string& kind, int index, uint64_t handle);
    std::vector<std::vector<std::string>> Lines();

private:
    Probe() = default;
    void ReadLoop();
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> lines_;
    std::vector<std::pair<std::string, size_t>> consumed_;
};

std::wstring Widen(const std::string& text);

// Counts the probe's lines of that kind ("shared" or "unshared") for one of its partners and a handle.
size_t CountHeardIn(const std::vector<std::vector<std::string>>& lines, const std::string& kind, int index,
                    uint64_t handle);

// A test with a registry of its own; the partners it joins in this process are
// destroyed by TearDown, before the recorders they call into go.
template <typename TestBase>
class FreshRegistryTest : public TestBase {
protected:
    void SetUp() override { registryName = UseFreshRegistry(); }

    void TearDown() override
    {
        for (PartnerHandle partner : partners) DestroyVantrelPartner(partner);
    }

    // A partner of this process that records into `recorder` (or one without callbacks).
    PartnerHandle Join(const wchar_t* name, Recorder* recorder)
    {
        PartnerHandle partner =
            CreateVantrelPartner(name, recorder, 0, 0, recorder != nullptr ? Recorder::OnShared : nullptr,
                                 recorder != nullptr ? Recorder::OnUnshared : nullptr);
        if (partner != 0) partners.push_back(partner);
        return partner;
    }

    std::wstring registryName;
    std::vector<PartnerHandle> partners;
};

}  // namespace partner_test
