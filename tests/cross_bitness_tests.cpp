// Partners of the two bitnesses in one session: this test program's partners and
// probe processes of the other bitness (the other tree's vantrel-partner-probe.exe)
// share one registry through the stand-in of each bitness. The same tests run in
// both trees, so each direction is seen from both sides.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "partner_test_support.h"
#include "probe_lines.h"
#include "program_names.h"
#include "registry_layout.h"
#include "vantrel.h"

using partner_test::Heard;
using partner_test::kWaitMs;
using partner_test::Recorder;

namespace {

// Handles above 2^31 as a 32-bit partner announces them (sign-extended), and one
// that a zero extension would have given.
const uint64_t kHandleA = 0xFFFFFFFF80001234ull;
const uint64_t kHandleB = 0xFFFFFFFF80005678ull;
const uint64_t kHandleC = 0x0000000080009ABCull;

std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.erase(folder.find_last_of(L"\\/") + 1);
}

// VANTREL_OTHER_BITNESS_BIN names the other tree's program folder; by default the
// sibling tree beside this one (build\mingw\bin and build\mingw32\bin).
std::wstring OtherBitnessFolder()
{
    wchar_t named[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"VANTREL_OTHER_BITNESS_BIN", named, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::wstring folder(named, length);
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        return folder;
    }
    std::wstring folder = OwnFolder();
    const std::wstring own = sizeof(void*) == 8 ? L"\\mingw\\bin\\" : L"\\mingw32\\bin\\";
    const std::wstring other = sizeof(void*) == 8 ? L"\\mingw32\\bin\\" : L"\\mingw\\bin\\";
    size_t at = folder.rfind(own);
    if (at == std::wstring::npos || at + own.size() != folder.size()) return std::wstring();
    return folder.replace(at, own.size(), other);
}

bool IsWow64(HANDLE process)
{
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

// A vantrel-partner-probe.exe of either bitness, driven over its pipes; killed when
// this object goes.
class ProbeProcess {
public:
    static std::unique_ptr<ProbeProcess> Start(const std::wstring& path)
    {
        std::unique_ptr<ProbeProcess> probe(new ProbeProcess());
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE childInput = nullptr, childOutput = nullptr;
        std::lock_guard<std::mutex> one(StartLock());  // so no probe inherits another's pipe ends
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
        std::wstring commandLine = L"\"" + path + L"\"";
        BOOL started =
            CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        CloseHandle(childInput);
        CloseHandle(childOutput);
        if (!started) return nullptr;
        CloseHandle(info.hThread);
        probe->process_ = info.hProcess;
        probe->reader_ = std::thread(&ProbeProcess::ReadLoop, probe.get());
        return probe;
    }

    ~ProbeProcess()
    {
        Kill();
        if (input_ != nullptr) CloseHandle(input_);
        if (reader_.joinable()) reader_.join();
        if (output_ != nullptr) CloseHandle(output_);
        if (process_ != nullptr) CloseHandle(process_);
    }

    HANDLE Process() const { return process_; }

    void Kill()
    {
        if (process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, kWaitMs);
    }

    // Sends a command and waits for the next unread line of the reply's kind.
    std::vector<std::string> Ask(const std::string& command, const std::string& replyKind)
    {
        std::string line = command + "\n";
        DWORD written = 0;
        if (!WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return {};
        std::unique_lock<std::mutex> hold(lock_);
        size_t& used = repliesRead_[replyKind];
        std::vector<std::string> reply;
        changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] {
            size_t seen = 0;
            for (const auto& fields : lines_) {
                if (fields[0] != replyKind || seen++ != used) continue;
                reply = fields;
                return true;
            }
            return false;
        });
        if (!reply.empty()) ++used;
        return reply;
    }

    int Create(const wchar_t* name, bool listen)
    {
        std::vector<std::string> reply = Ask("create\t" + Narrow(name) + (listen ? "\t1" : "\t0"), "created");
        return reply.size() == 2 ? atoi(reply[1].c_str()) : -2;
    }

    int Share(int index, uint64_t handle, const char* description)
    {
        std::vector<std::string> reply = Ask("share\t" + std::to_string(index) + "\t" + std::to_string(handle) +
                                                 "\t320\t240\t116\t1\t" + description,
                                             "share-result");
        return reply.size() == 2 ? atoi(reply[1].c_str()) : -2;
    }

    int Destroy(int index)
    {
        std::vector<std::string> reply = Ask("destroy\t" + std::to_string(index), "destroy-result");
        return reply.size() == 2 ? atoi(reply[1].c_str()) : -2;
    }

    // Waits until the probe has heard `kind` ("shared" or "unshared") of the handle
    // `times` times; gives the fields of the last such line.
    bool WaitForHeard(const std::string& kind, uint64_t handle, size_t times, std::vector<std::string>* last = nullptr)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] {
            size_t seen = 0;
            for (const auto& fields : lines_) {
                if (fields[0] != kind || fields.size() < 4 || fields[3] != std::to_string(handle)) continue;
                if (last != nullptr) *last = fields;
                ++seen;
            }
            return seen >= times;
        });
    }

private:
    ProbeProcess() = default;
    static std::mutex& StartLock()
    {
        static std::mutex lock;
        return lock;
    }

    void ReadLoop()
    {
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output_, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            pending.append(buffer, got);
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard<std::mutex> hold(lock_);
                lines_.push_back(SplitTabs(line));
                changed_.notify_all();
            }
        }
    }

    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> lines_;
    std::map<std::string, size_t> repliesRead_;
};

// A fresh registry, this process's partners, and probes of both bitnesses.
class CrossBitness : public ::testing::Test {
protected:
    void SetUp() override
    {
        registryName_ = partner_test::UseFreshRegistry();
        const std::wstring otherFolder = OtherBitnessFolder();
        otherProbePath_ = otherFolder + L"vantrel-partner-probe.exe";
        if (otherFolder.empty() || GetFileAttributesW(otherProbePath_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            GTEST_SKIP() << "no probe of the other bitness at '" << Narrow(otherProbePath_.c_str())
                         << "': build the other Windows tree (presets mingw and mingw32) or set "
                            "VANTREL_OTHER_BITNESS_BIN";
        }
    }

    void TearDown() override
    {
        for (PartnerHandle partner : partners_) DestroyVantrelPartner(partner);
    }

    // A probe of the other bitness, checked to be one.
    std::unique_ptr<ProbeProcess> StartOther()
    {
        std::unique_ptr<ProbeProcess> probe = ProbeProcess::Start(otherProbePath_);
        EXPECT_TRUE(probe) << "could not start " << Narrow(otherProbePath_.c_str());
        if (probe) {
            EXPECT_NE(IsWow64(probe->Process()), IsWow64(GetCurrentProcess()))
                << "the probe is of this program's bitness";
        }
        return probe;
    }

    std::unique_ptr<ProbeProcess> StartSame()
    {
        std::unique_ptr<ProbeProcess> probe = ProbeProcess::Start(OwnFolder() + L"vantrel-partner-probe.exe");
        EXPECT_TRUE(probe);
        return probe;
    }

    PartnerHandle Join(const wchar_t* name, Recorder* recorder)
    {
        PartnerHandle partner = CreateVantrelPartner(name, recorder, 0, 0, recorder ? Recorder::OnShared : nullptr,
                                                     recorder ? Recorder::OnUnshared : nullptr);
        if (partner != 0) partners_.push_back(partner);
        return partner;
    }

    void Leave(PartnerHandle partner)
    {
        EXPECT_EQ(DestroyVantrelPartner(partner), 0);
        partners_.erase(std::find(partners_.begin(), partners_.end(), partner));
    }

    std::wstring registryName_;
    std::wstring otherProbePath_;
    std::vector<PartnerHandle> partners_;
    Recorder recorder_, lateRecorder_;  // outlive the partners destroyed in TearDown
};

TEST_F(CrossBitness, AnAnnouncerOfTheOtherBitnessIsHeardWithEveryArgumentAndTheReverse)
{
    std::unique_ptr<ProbeProcess> other = StartOther();
    ASSERT_TRUE(other);
    int sender = other->Create(OtherBitnessProgramNames.senderPartnerName, false);
    int listener = other->Create(OtherBitnessProgramNames.receiverPartnerName, true);
    ASSERT_GE(sender, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    PartnerHandle ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
    ASSERT_NE(ownSender, 0u);

    ASSERT_EQ(other->Share(sender, kHandleA, "screen output"), 0);
    ASSERT_TRUE(recorder_.WaitForShared(kHandleA)) << "this process did not hear the other bitness";
    for (const Heard& e : recorder_.Events()) {
        if (e.handle != kHandleA) continue;
        EXPECT_EQ(e.announcer, OtherBitnessProgramNames.senderPartnerName);
        EXPECT_EQ(e.width, 320u);
        EXPECT_EQ(e.height, 240u);
        EXPECT_EQ(e.format, 116u);
        EXPECT_EQ(e.usage, 1u);
        EXPECT_EQ(e.description, L"screen output");
    }

    ASSERT_EQ(ShareD3DTexture(ownSender, kHandleB, 320, 240, 116, 1, L"screen output"), 0);
    std::vector<std::string> heard;
    ASSERT_TRUE(other->WaitForHeard("shared", kHandleB, 1, &heard)) << "the other bitness did not hear this process";
    ASSERT_EQ(heard.size(), 9u);
    EXPECT_EQ(heard[2], Narrow(OwnProgramNames.senderPartnerName));
    EXPECT_EQ(heard[4] + " " + heard[5] + " " + heard[6] + " " + heard[7] + " " + heard[8],
              "320 240 116 1 screen output");

    // Values whose top half is not the sign of the low half pass unchanged too: the
    // registry carries 64 bits, and only the programs narrow.
    ASSERT_EQ(other->Share(sender, kHandleC, "zero-extended"), 0);
    EXPECT_TRUE(recorder_.WaitForShared(kHandleC));
    EXPECT_EQ(recorder_.CountShared(kHandleA), 1u);
}

TEST_F(CrossBitness, LateJoinersOfEitherBitnessHearEarlierAnnouncements)
{
    std::unique_ptr<ProbeProcess> other = StartOther();
    ASSERT_TRUE(other);
    int sender = other->Create(OtherBitnessProgramNames.senderPartnerName, false);
    ASSERT_GE(sender, 0);
    ASSERT_EQ(other->Share(sender, kHandleA, "screen output"), 0);
    PartnerHandle ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
    ASSERT_NE(ownSender, 0u);
    ASSERT_EQ(ShareD3DTexture(ownSender, kHandleB, 320, 240, 116, 1, L"screen output"), 0);

    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    EXPECT_TRUE(recorder_.WaitForShared(kHandleA)) << "a late joiner here missed the other bitness's announcement";
    int listener = other->Create(OtherBitnessProgramNames.receiverPartnerName, true);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(other->WaitForHeard("shared", kHandleB, 1)) << "a late joiner there missed this process's one";
}

TEST_F(CrossBitness, DestroyingAnAnnouncerUnsharesAcrossBitness)
{
    std::unique_ptr<ProbeProcess> other = StartOther();
    ASSERT_TRUE(other);
    int sender = other->Create(OtherBitnessProgramNames.senderPartnerName, false);
    int listener = other->Create(OtherBitnessProgramNames.receiverPartnerName, true);
    ASSERT_GE(sender, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    PartnerHandle ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
    ASSERT_NE(ownSender, 0u);
    ASSERT_EQ(other->Share(sender, kHandleA, "screen output"), 0);
    ASSERT_EQ(ShareD3DTexture(ownSender, kHandleB, 320, 240, 116, 1, L"screen output"), 0);
    ASSERT_TRUE(recorder_.WaitForShared(kHandleA));
    ASSERT_TRUE(other->WaitForHeard("shared", kHandleB, 1));

    EXPECT_EQ(other->Destroy(sender), 0);
    EXPECT_TRUE(recorder_.WaitForUnshared(kHandleA)) << "no unshare here after the other bitness's destroy";
    Leave(ownSender);
    std::vector<std::string> heard;
    EXPECT_TRUE(other->WaitForHeard("unshared", kHandleB, 1, &heard)) << "no unshare there after this destroy";
    EXPECT_EQ(recorder_.CountUnshared(kHandleA), 1u);
}

// An announcer whose process is killed, of the other bitness heard here, and of this
// bitness heard by a listener of the other.
TEST_F(CrossBitness, AKilledAnnouncerIsUnsharedAcrossBitness)
{
    std::unique_ptr<ProbeProcess> other = StartOther();
    std::unique_ptr<ProbeProcess> same = StartSame();
    std::unique_ptr<ProbeProcess> otherListener = StartOther();
    ASSERT_TRUE(other && same && otherListener);
    int otherSender = other->Create(OtherBitnessProgramNames.senderPartnerName, false);
    int sameSender = same->Create(OwnProgramNames.senderPartnerName, false);
    int listener = otherListener->Create(OtherBitnessProgramNames.receiverPartnerName, true);
    ASSERT_GE(otherSender, 0);
    ASSERT_GE(sameSender, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    ASSERT_EQ(other->Share(otherSender, kHandleA, "screen output"), 0);
    ASSERT_EQ(same->Share(sameSender, kHandleB, "screen output"), 0);
    ASSERT_TRUE(recorder_.WaitForShared(kHandleA));
    ASSERT_TRUE(otherListener->WaitForHeard("shared", kHandleB, 1));

    other->Kill();
    same->Kill();
    EXPECT_TRUE(recorder_.WaitForUnshared(kHandleA)) << "no unshare here for the killed other-bitness announcer";
    EXPECT_TRUE(otherListener->WaitForHeard("unshared", kHandleB, 1))
        << "no unshare there for the killed announcer of this bitness";
}

// The registry damaged with one side of the other bitness: a lock abandoned mid-write
// by it, and a reset that both sides recover from by putting their records back.
TEST_F(CrossBitness, ALockAbandonedByTheOtherBitnessNeitherWedgesNorLeaks)
{
    std::unique_ptr<ProbeProcess> announcer = StartOther();
    ASSERT_TRUE(announcer);
    int sender = announcer->Create(OtherBitnessProgramNames.senderPartnerName, false);
    ASSERT_GE(sender, 0);
    ASSERT_EQ(announcer->Share(sender, kHandleA, "screen output"), 0);
    ASSERT_NE(Join(L"earlier receiver", &recorder_), 0u);
    ASSERT_TRUE(recorder_.WaitForShared(kHandleA));

    std::unique_ptr<ProbeProcess> dying = StartOther();
    ASSERT_TRUE(dying);
    ASSERT_EQ(dying->Ask("hold-lock-and-exit\t" + Narrow(registryName_.c_str()), "holding").size(), 1u);
    ASSERT_EQ(WaitForSingleObject(dying->Process(), kWaitMs), WAIT_OBJECT_0);

    ASSERT_NE(Join(L"later receiver", &lateRecorder_), 0u) << "the abandoned lock wedged the registry";
    EXPECT_TRUE(lateRecorder_.WaitForShared(kHandleA));
    ASSERT_EQ(announcer->Share(sender, kHandleB, "after"), 0);
    EXPECT_TRUE(recorder_.WaitForShared(kHandleB));
    EXPECT_TRUE(lateRecorder_.WaitForShared(kHandleB));
    EXPECT_EQ(recorder_.CountShared(0xBAD), 0u) << "the half-written record was passed on";
    EXPECT_EQ(lateRecorder_.CountShared(0xBAD), 0u) << "the half-written record was passed on";
}

TEST_F(CrossBitness, AfterAResetEachSidePutsBackItsAnnouncementsForTheOther)
{
    std::unique_ptr<ProbeProcess> other = StartOther();
    ASSERT_TRUE(other);
    int sender = other->Create(OtherBitnessProgramNames.senderPartnerName, false);
    int listener = other->Create(OtherBitnessProgramNames.receiverPartnerName, true);
    ASSERT_GE(sender, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(Join(OwnProgramNames.receiverPartnerName, &recorder_), 0u);
    PartnerHandle ownSender = Join(OwnProgramNames.senderPartnerName, nullptr);
    ASSERT_NE(ownSender, 0u);
    ASSERT_EQ(other->Share(sender, kHandleA, "screen output"), 0);
    ASSERT_EQ(ShareD3DTexture(ownSender, kHandleB, 320, 240, 116, 1, L"screen output"), 0);
    ASSERT_TRUE(recorder_.WaitForShared(kHandleA));
    ASSERT_TRUE(other->WaitForHeard("shared", kHandleB, 1));

    {
        // A header that is not the registry's: the next pass resets the whole registry.
        wchar_t name[VANTREL_OBJECT_NAME_CHARS];
        FormatRegistryObjectName(name, VANTREL_OBJECT_NAME_CHARS, registryName_.c_str(), L"");
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
        ASSERT_NE(mapping, nullptr);
        auto* registry = static_cast<VantrelRegistry*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(registry, nullptr);
        registry->header.magic ^= 1;
        UnmapViewOfFile(registry);
        CloseHandle(mapping);
    }
    // A partner joining makes the first pass over the damage.
    ASSERT_NE(Join(L"later receiver", &lateRecorder_), 0u);

    EXPECT_TRUE(lateRecorder_.WaitForShared(kHandleA)) << "the other bitness did not put its announcement back";
    EXPECT_TRUE(lateRecorder_.WaitForShared(kHandleB)) << "this process did not put its announcement back";
    EXPECT_TRUE(recorder_.WaitUntil([](const std::vector<Heard>& events) {
        size_t shares = 0;
        for (const Heard& e : events) shares += e.shared && e.handle == kHandleA ? 1 : 0;
        return shares == 2;
    })) << "this side did not hear the other bitness's announcement again";
    EXPECT_TRUE(other->WaitForHeard("shared", kHandleB, 2)) << "the other side did not hear this one again";

    // Both go on announcing to each other after the reset.
    ASSERT_EQ(other->Share(sender, kHandleC, "after the reset"), 0);
    EXPECT_TRUE(recorder_.WaitForShared(kHandleC));
    ASSERT_EQ(ShareD3DTexture(ownSender, kHandleC + 4, 320, 240, 116, 1, L"after the reset"), 0);
    EXPECT_TRUE(other->WaitForHeard("shared", kHandleC + 4, 1));
}

}  // namespace
