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

std::wstring ProbePath()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + L"vantrel-partner-probe.exe";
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

std::unique_ptr<Probe> Probe::Start()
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
    std::wstring path = ProbePath();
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
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(fields);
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
        for (const auto& line : lines_) {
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

bool Probe::WaitUntil(const std::function<bool(const std::vector<std::vector<std::string>>&)>& done, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(lines_); });
}

size_t Probe::CountHeard(const std::string& kind, int index, uint64_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return CountHeardIn(lines_, kind, index, handle);
}

size_t CountHeardIn(const std::vector<std::vector<std::string>>& lines, const std::string& kind, int index,
                    uint64_t handle)
{
    size_t count = 0;
    const size_t handleField = 3;  // the same in "shared" and "unshared" lines
    for (const auto& line : lines) {
        if (line[0] != kind || line.size() <= handleField) continue;
        if (atoi(line[1].c_str()) != index) continue;
        if (strtoull(line[handleField].c_str(), nullptr, 10) == handle) ++count;
    }
    return count;
}

std::vector<std::vector<std::string>> Probe::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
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
    if (!WaitForReply("share-result", &reply)) return -2;
    return atoi(reply[1].c_str());
}

int Probe::Destroy(int index)
{
    if (!Send("destroy\t" + std::to_string(index))) return -2;
    std::vector<std::string> reply;
    if (!WaitForReply("destroy-result", &reply)) return -2;
    return atoi(reply[1].c_str());
}

}  // namespace partner_test
