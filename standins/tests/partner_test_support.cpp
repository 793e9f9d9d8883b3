#include "partner_test_support.h"
#include "probe_lines.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace partner_test {

namespace {

// Probes die with the test process, whatever way it ends.
HANDLE ProbeJob()
{
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        }
        return created;
    }();
    return job;
}

std::wstring ProbePath(const wchar_t* program)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + program;
}

std::mutex ProcessStartLock;

}  // namespace

std::wstring Widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], chars);
    return out;
}

std::wstring UseFreshRegistry()
{
    static std::atomic<int> counter{0};
    wchar_t name[VANTREL_MAX_REGISTRY_NAME_LENGTH + 1];
    swprintf(name, VANTREL_MAX_REGISTRY_NAME_LENGTH + 1, L"vantrel-test.%lu.%llu.%d", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()), counter++);
    SetEnvironmentVariableW(VANTREL_REGISTRY_NAME_VARIABLE, name);
    return name;
}

// ---- Recorder ----

int32_t Recorder::OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                           uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description)
{
    Recorder* recorder = static_cast<Recorder*>(context);
    if (recorder->active.fetch_add(1) != 0) recorder->overlaps++;
    Heard heard;
    heard.shared = true;
    heard.announcerLength = wcsnlen(announcer, VANTREL_RECORD_TEXT_CHARS);
    heard.descriptionLength = wcsnlen(description, VANTREL_RECORD_TEXT_CHARS);
    heard.announcer.assign(announcer, heard.announcerLength);
    heard.description.assign(description, heard.descriptionLength);
    heard.handle = handle;
    heard.width = width;
    heard.height = height;
    heard.format = format;
    heard.usage = usage;
    if (recorder->during) recorder->during(heard);
    recorder->Add(heard);
    recorder->active--;
    return 0;
}

int32_t Recorder::OnUnshared(void* context, const wchar_t* announcer, SharedTextureHandle handle)
{
    Recorder* recorder = static_cast<Recorder*>(context);
    if (recorder->active.fetch_add(1) != 0) recorder->overlaps++;
    Heard heard;
    heard.announcerLength = wcsnlen(announcer, VANTREL_RECORD_TEXT_CHARS);
    heard.announcer.assign(announcer, heard.announcerLength);
    heard.handle = handle;
    if (recorder->during) recorder->during(heard);
    recorder->Add(heard);
    recorder->active--;
    return 0;
}

void Recorder::Add(const Heard& heard)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(heard);
    changed_.notify_all();
}

bool Recorder::WaitUntil(const std::function<bool(const std::vector<Heard>&)>& done, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(events_); });
}

bool Recorder::WaitForShared(uint64_t handle, DWORD timeoutMs)
{
    return WaitUntil(
        [&](const std::vector<Heard>& events) {
            for (const Heard& e : events) {
                if (e.shared && e.handle == handle) return true;
            }
            return false;
        },
        timeoutMs);
}

bool Recorder::WaitForUnshared(uint64_t handle, DWORD timeoutMs)
{
    return WaitUntil(
        [&](const std::vector<Heard>& events) {
            for (const Heard& e : events) {
                if (!e.shared && e.handle == handle) return true;
            }
            return false;
        },
        timeoutMs);
}

std::vector<Heard> Recorder::Events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t Recorder::CountShared(uint64_t handle)
{
    size_t count = 0;
    for (const Heard& e : Events()) count += e.shared && e.handle == handle ? 1 : 0;
    return count;
}

size_t Recorder::CountUnshared(uint64_t handle)
{
    size_t count = 0;
    for (const Heard& e : Events()) count += !e.shared && e.handle == handle ? 1 : 0;
    return count;
}

// ---- Probe ----

std::unique_ptr<Probe> Probe::Start(const wchar_t* program)
{
    std::unique_ptr<Probe> probe(new Probe());
    HANDLE childInput = nullptr, childOutput = nullptr;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    // Only the child's ends are inheritable, and only one child starts at a time, so
    // no probe holds another probe's pipe open.
    std::lock_guard<std::mutex> lock(ProcessStartLock);
    if (!CreatePipe(&childInput, &probe->input_, &inherit, 0)) return nullptr;
    SetHandleInformation(probe->input_, HANDLE_FLAG_INHERIT, 0);
    if (!CreatePipe(&probe->output_, &childOutput, &inherit, 0)) {
        CloseHandle(childInput);
        return nullptr;
    }
    SetHandleInformation(probe->output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    std::wstring path = ProbePath(program);
    std::wstring commandLine = L"\"" + path + L"\"";
    BOOL started = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &startup, &info);
    // Wine on a busy machine now and then loses a new process before it has
    // finished starting (ERROR_INTERNAL_ERROR); that says nothing about the registry.
    if (!started && GetLastError() == ERROR_INTERNAL_ERROR) {
        started = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &info);
    }
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) return nullptr;
    if (ProbeJob() != nullptr) AssignProcessToJobObject(ProbeJob(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    probe->process_ = info.hProcess;
    probe->processId_ = info.dwProcessId;
    probe->reader_ = std::thread(&Probe::ReadLoop, probe.get());
    return probe;
}

Probe::~Probe()
{
    Kill();
    if (input_ != nullptr) CloseHandle(input_);
    if (reader_.joinable()) reader_.join();
    if (output_ != nullptr) CloseHandle(output_);
    if (process_ != nullptr) CloseHandle(process_);
}

void Probe::Kill()
{
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, kWaitMs);
}

bool Probe::WaitForExit(DWORD timeoutMs)
{
    return WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

namespace {

uint32_t ToNumber(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

// "shared <index> <announcer> <handle> <width> <height> <format> <usage> <description>"
// or "unshared <index> <announcer> <handle>"; false for any other line.
bool ParseHeard(const std::vector<std::string>& fields, ProbeHeard* heard)
{
    bool shared = fields[0] == "shared" && fields.size() == 9;
    bool unshared = fields[0] == "unshared" && fields.size() == 4;
    if (!shared && !unshared) return false;
    heard->shared = shared;
    heard->partner = atoi(fields[1].c_str());
    heard->announcer = fields[2];
    heard->handle = strtoull(fields[3].c_str(), nullptr, 10);
    if (shared) {
        heard->width = ToNumber(fields[4]);
        heard->height = ToNumber(fields[5]);
        heard->format = ToNumber(fields[6]);
        heard->usage = ToNumber(fields[7]);
        heard->description = fields[8];
    }
    return true;
}

size_t CountHeard(const std::vector<ProbeHeard>& heard, bool shared, int partner, uint64_t handle)
{
    size_t count = 0;
    for (const ProbeHeard& h : heard) count += h.shared == shared && h.partner == partner && h.handle == handle ? 1 : 0;
    return count;
}

}  // namespace

size_t CountShared(const std::vector<ProbeHeard>& heard, int partner, uint64_t handle)
{
    return CountHeard(heard, true, partner, handle);
}

size_t CountUnshared(const std::vector<ProbeHeard>& heard, int partner, uint64_t handle)
{
    return CountHeard(heard, false, partner, handle);
}

void Probe::ReadLoop()
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(output_, buffer, sizeof(buffer), &got, nullptr) || got == 0) return;
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::vector<std::string> fields = SplitTabs(pending.substr(0, end));
            pending.erase(0, end + 1);
            ProbeHeard heard;
            std::lock_guard<std::mutex> lock(mutex_);
            if (ParseHeard(fields, &heard)) {
                heard_.push_back(heard);
            } else {
                replies_.push_back(fields);
            }
            changed_.notify_all();
        }
    }
}

bool Probe::Send(const std::string& line)
{
    std::string withEnd = line + "\n";
    DWORD written = 0;
    return WriteFile(input_, withEnd.data(), static_cast<DWORD>(withEnd.size()), &written, nullptr) &&
           written == withEnd.size();
}

bool Probe::WaitForReply(const std::string& kind, std::vector<std::string>* fields, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    size_t* used = nullptr;
    for (auto& entry : consumed_) {
        if (entry.first == kind) used = &entry.second;
    }
    if (used == nullptr) {
        consumed_.push_back({kind, 0});
        used = &consumed_.back().second;
    }
    size_t wanted = *used;
    bool found = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t seen = 0;
        for (const auto& line : replies_) {
            if (line[0] != kind) continue;
            if (seen++ == wanted) {
                *fields = line;
                return true;
            }
        }
        return false;
    });
    if (found) ++*used;
    return found;
}

bool Probe::WaitUntilHeard(const std::function<bool(const std::vector<ProbeHeard>&)>& done, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(heard_); });
}

bool Probe::WaitForShared(int partner, uint64_t handle, DWORD timeoutMs)
{
    return WaitUntilHeard(
        [&](const std::vector<ProbeHeard>& heard) { return partner_test::CountShared(heard, partner, handle) > 0; },
        timeoutMs);
}

bool Probe::WaitForUnshared(int partner, uint64_t handle, DWORD timeoutMs)
{
    return WaitUntilHeard(
        [&](const std::vector<ProbeHeard>& heard) { return partner_test::CountUnshared(heard, partner, handle) > 0; },
        timeoutMs);
}

size_t Probe::CountShared(int partner, uint64_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return partner_test::CountShared(heard_, partner, handle);
}

size_t Probe::CountUnshared(int partner, uint64_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return partner_test::CountUnshared(heard_, partner, handle);
}

std::vector<ProbeHeard> Probe::Heard()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

int Probe::Create(const std::string& name, bool listen)
{
    if (!Send("create\t" + name + "\t" + (listen ? "1" : "0"))) return -2;
    std::vector<std::string> reply;
    if (!WaitForReply("created", &reply)) return -2;
    return atoi(reply[1].c_str());
}

int Probe::Share(int index, uint64_t handle, uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
                 const std::string& description)
{
    char line[512];
    snprintf(line, sizeof(line), "share\t%d\t%llu\t%u\t%u\t%u\t%u\t%s", index, static_cast<unsigned long long>(handle),
             width, height, format, usage, description.c_str());
    if (!Send(line)) return -2;
    std::vector<std::string> reply;
    // Generous: a call may wait its whole bound for a registry held elsewhere.
    if (!WaitForReply("share-result", &reply, 2 * kWaitMs)) return -2;
    return atoi(reply[1].c_str());
}

int Probe::Destroy(int index)
{
    if (!Send("destroy\t" + std::to_string(index))) return -2;
    std::vector<std::string> reply;
    if (!WaitForReply("destroy-result", &reply, 2 * kWaitMs)) return -2;
    return atoi(reply[1].c_str());
}

bool Probe::StartChurn(uint32_t cycles, uint64_t handleBase)
{
    return Send("churn\t" + std::to_string(cycles) + "\t" + std::to_string(handleBase));
}

bool Probe::StopChurn()
{
    return Send("stop-churn");
}

bool Probe::WaitForChurnEnd(uint32_t* cycles, uint32_t* failures, DWORD timeoutMs)
{
    std::vector<std::string> reply;
    if (!WaitForReply("churned", &reply, timeoutMs) || reply.size() != 3) return false;
    *cycles = ToNumber(reply[1]);
    *failures = ToNumber(reply[2]);
    return true;
}

ProbePartner StartProbePartner(const std::string& name, bool listen)
{
    ProbePartner started;
    started.probe = Probe::Start();
    if (started.probe) started.index = started.probe->Create(name, listen);
    if (started.index < 0) started.index = -1;
    return started;
}

ProbePartner StartAnnouncer(const std::string& name, const std::vector<uint64_t>& handles)
{
    ProbePartner started = StartProbePartner(name, false);
    if (started.index < 0) return started;
    for (uint64_t handle : handles) {
        if (started->Share(started.index, handle, 320, 240, kTextureFormat, kTextureUsage, "screen output") != 0) {
            started.index = -1;
            return started;
        }
    }
    return started;
}

// ---- RawRegistry ----

RawRegistry::RawRegistry(const std::wstring& registryName)
{
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, registryName.c_str(), L"");
    mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (mapping != nullptr) {
        view = static_cast<VantrelRegistry*>(
            MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistry)));
    }
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, registryName.c_str(), L".generation");
    generationMapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (generationMapping != nullptr) {
        generation = static_cast<VantrelRegistryGeneration*>(
            MapViewOfFile(generationMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistryGeneration)));
    }
}

RawRegistry::~RawRegistry()
{
    if (generation != nullptr) UnmapViewOfFile(generation);
    if (generationMapping != nullptr) CloseHandle(generationMapping);
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
}

uint32_t RawRegistry::PartnerSlot(const wchar_t* partnerName) const
{
    for (uint32_t i = 0; i < VANTREL_PARTNER_CAPACITY; ++i) {
        const VantrelPartnerRecord& record = view->partners[i];
        if (record.state == VANTREL_RECORD_LIVE && wcsncmp(record.name, partnerName, VANTREL_RECORD_TEXT_CHARS) == 0)
            return i;
    }
    return VANTREL_PARTNER_CAPACITY;
}

uint32_t RawRegistry::FreePartnerSlot() const
{
    for (uint32_t i = VANTREL_PARTNER_CAPACITY; i-- > 0;) {
        if (view->partners[i].state == VANTREL_RECORD_FREE) return i;
    }
    return VANTREL_PARTNER_CAPACITY;
}

VantrelAnnouncementRecord* RawRegistry::FreeAnnouncement() const
{
    for (uint32_t i = VANTREL_ANNOUNCEMENT_CAPACITY; i-- > 0;) {
        if (view->announcements[i].state == VANTREL_RECORD_FREE) return &view->announcements[i];
    }
    return nullptr;
}

VantrelAnnouncementRecord* RawRegistry::AnnouncementOf(uint64_t handle) const
{
    for (VantrelAnnouncementRecord& record : view->announcements) {
        if (record.state == VANTREL_RECORD_LIVE && record.handle == handle) return &record;
    }
    return nullptr;
}

uint32_t RawRegistry::LivePartners() const
{
    uint32_t count = 0;
    for (const VantrelPartnerRecord& record : view->partners) count += record.state == VANTREL_RECORD_LIVE ? 1 : 0;
    return count;
}

uint32_t RawRegistry::LiveAnnouncementsOf(uint64_t handle) const
{
    uint32_t count = 0;
    for (const VantrelAnnouncementRecord& record : view->announcements) {
        count += record.state == VANTREL_RECORD_LIVE && record.handle == handle ? 1 : 0;
    }
    return count;
}

uint32_t RawRegistry::Sequence() const
{
    return *reinterpret_cast<const volatile uint32_t*>(&view->header.sequence);
}

// ---- RegistryHold ----

RegistryHold::RegistryHold(const std::wstring& registryName)
{
    wchar_t name[VANTREL_OBJECT_NAME_CHARS];
    FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, registryName.c_str(), L".lock");
    mutex_ = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
    held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (mutex_ == nullptr) return;
    holder_ = std::thread([this] {
        if (WaitForSingleObject(mutex_, kWaitMs) != WAIT_OBJECT_0) return;
        SetEvent(held_);
        WaitForSingleObject(release_, INFINITE);
        ReleaseMutex(mutex_);
    });
}

RegistryHold::~RegistryHold()
{
    Release();
    if (mutex_ != nullptr) CloseHandle(mutex_);
    CloseHandle(held_);
    CloseHandle(release_);
}

bool RegistryHold::Held()
{
    return WaitForSingleObject(held_, kWaitMs) == WAIT_OBJECT_0;
}

void RegistryHold::Release()
{
    SetEvent(release_);
    if (holder_.joinable()) holder_.join();
}

}  // namespace partner_test
