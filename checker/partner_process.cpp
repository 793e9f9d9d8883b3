/*
 * Runs a checker process in the actor role and drives it with one command line at a time over its
 * line channel. Create, Share, Listen and the like go through Command and Ask to Expect, which
 * waits for the reply form of that command; an empty text means success. When no reply comes,
 * NoAnswer works out the cause from the crash report, a slow line, the exit code or the call last
 * begun. The first fault and the call times are shared by the partners of the whole checker
 * process. Start or Join comes first, since Flood and Listen start no process themselves.
 */
#include "partner_process.h"

#include <stdlib.h>

#include <mutex>

#include "bounds.h"
#include "call_lines.h"
#include "crash_report.h"
#include "reporting.h"
#include "screen_output.h"
#include "text.h"
#include "wait.h"

namespace {

const char* const AnnouncerPart = "the announcer process";
const char* const ListenerPart = "the listener process";
const char* const FlooderPart = "the process making partners one after another";

CallFault FirstFault = CallFault::None;
std::string FirstFaultCall;
std::mutex CallTimesLock;
std::vector<std::string> CallTimes;

// The fault and its call are set together and never replaced, so FirstPartnerFault gives a pair
// that belongs together. Later faults are often consequences of the first.
void NoteFault(const Outcome& outcome)
{
    if (FirstFault != CallFault::None || outcome.fault == CallFault::None) return;
    FirstFault = outcome.fault;
    FirstFaultCall = outcome.call;
}

// Field 0 is the word the line begins with. An index past the end gives an empty text, which the
// number parsers below read as 0 and the comparisons with "1" as a failure.
std::string Field(const std::string& line, size_t index)
{
    const std::vector<std::string> fields = SplitFields(line);
    return index < fields.size() ? fields[index] : std::string();
}

}

std::vector<std::string> PartnerCallTimes()
{
    std::lock_guard<std::mutex> hold(CallTimesLock);
    return CallTimes;
}

PartnerProcess::~PartnerProcess()
{
    // A partner that was moved from has no process left; the lines are then taken by the one it
    // was moved into.
    if (process_) TakeCallTimes();
}

void PartnerProcess::TakeCallTimes()
{
    std::string line;
    // Take hands out a line once, so this can run before each wait and again at the end without
    // counting a call twice.
    while (process_->Take(TookLinePrefix, &line)) {
        std::lock_guard<std::mutex> hold(CallTimesLock);
        CallTimes.push_back(line);
    }
}

CallFault FirstPartnerFault(std::string* call)
{
    *call = FirstFaultCall;
    return FirstFault;
}

SharedTextureHandle NextHandle()
{
    // The process id sits above the low 20 bits, which leaves about a million handles before the
    // range of the next id. Process 0x1234 starts from 0x5600000123400000 and hands out
    // 0x5600000123400001 first.
    static SharedTextureHandle next = 0x5600000000000000ull | (static_cast<uint64_t>(GetCurrentProcessId()) << 20);
    return ++next;
}

Announcement ScreenOutput(SharedTextureHandle handle)
{
    return {
        handle, ScreenOutputWidth, ScreenOutputHeight, ScreenOutputFormat, ScreenOutputUsage, ScreenOutputDescription};
}

std::string PartnerProcess::Start()
{
    // A new ChildProcess at each start, so that the second start made by Command sees no lines,
    // history or end of the first process.
    process_ = std::make_unique<ChildProcess>();
    ChildStart start;
    start.program = program_;
    start.arguments = L"--role actor --dir \"" + folder_ + L"\"";
    start.lines = LineChannel::Handles;
    start.collectOutput = true;
    start.creationFlags = CREATE_NO_WINDOW;
    // HeardTimes counts in the history, and FailedBeforeItRan takes an empty one as the sign that
    // the process never spoke.
    start.keepHistory = true;
    if (!process_->Start(start))
        return std::string(noun_) + " could not be started (error " + std::to_string(GetLastError()) + ")";
    return std::string();
}

// Why no answer came: a crash, a slow call, an end, or a hang, in that call.
std::string PartnerProcess::NoAnswer()
{
    TakeCallTimes();
    Outcome fault = Fail(std::string());
    // Asked before the exit code below, because a crash ends the process too and would otherwise
    // be told as a plain end.
    const std::string crash = DescribeCrash(*process_, noun_, &fault);
    if (!crash.empty()) {
        NoteFault(fault);
        return crash;
    }
    std::string slow;
    // Field 1 of the slow line names the call, field 2 holds the figure the message quotes.
    if (process_->Take(SlowLine, &slow)) {
        fault.fault = CallFault::Slow;
        fault.call = Field(slow, 1);
        NoteFault(fault);
        return SlowCallMessage(fault.call, strtod(Field(slow, 2).c_str(), nullptr), noun_);
    }
    const std::string running = LastCall(*process_);
    DWORD code = 0;
    // The lines can end a little before the process does, so it gets PartnerExitMs to finish. If
    // it is still there after that, the answer is told as missing or hung.
    if (process_->LinesEnded() && process_->WaitForExit(PartnerExitMs, &code))
        return std::string(noun_) + " ended with code " + Hex(code) + (running.empty() ? "" : " during " + running);
    if (!running.empty()) {
        fault.fault = CallFault::Hung;
        fault.call = running;
        NoteFault(fault);
    }
    return std::string(noun_) + " did not answer within " + Bound(ReplyMs) +
           (running.empty() ? std::string() : " (hung in " + running + ")");
}

std::string PartnerProcess::Expect(const char* reply, std::string* line)
{
    TakeCallTimes();
    bool got = false;
    std::string refusal;
    WaitUntil(ReplyMs, [&] {
        // Once the reply is taken, `got` keeps a further look from calling Take again and taking a
        // second line of the same kind.
        got = got || process_->Take(reply, line);
        return got || process_->Take(RefusedLine, &refusal) || process_->LinesEnded();
    });
    // The reply may have come in between the look for it and the look at the end of the lines, so
    // it is looked for once more.
    if (got || process_->Take(reply, line)) return std::string();
    // Cuts the leading word off. Without a tab, find gives npos, npos + 1 is 0, and the whole line
    // is shown.
    if (!refusal.empty()) return std::string(noun_) + " refused a command: " + refusal.substr(refusal.find('\t') + 1);
    return NoAnswer();
}

// Sends the command and, at most once in the life of this object, starts the process anew and
// sends it again. Other failures are returned as they are, since a command that may have run must
// not run twice.
std::string PartnerProcess::Command(ActorCommand command, const std::vector<std::string>& fields, std::string* reply)
{
    std::string error = Ask(command, fields, reply);
    if (error.empty() || startedAgain_ || !FailedBeforeItRan()) return error;
    // Wine on a busy machine now and then fails a new process while its system DLLs
    // start, before any code of ours ran: that process took no command, so a new one
    // takes this one.
    startedAgain_ = true;
    error = Start();
    return error.empty() ? Ask(command, fields, reply) : error;
}

std::string PartnerProcess::Ask(ActorCommand command, const std::vector<std::string>& fields, std::string* reply)
{
    if (!process_->Send(CommandLine(command, fields))) return NoAnswer();
    return Expect(FormOf(command).reply, reply);
}

bool PartnerProcess::FailedBeforeItRan()
{
    const DWORD DllInitFailed = 0xC0000142;
    DWORD code = 0;
    // The zero wait asks without waiting. An empty history is needed as well as the code: a
    // process that has said something may already hold a partner that a new one would lack.
    return process_->History().empty() && process_->WaitForExit(0, &code) && code == DllInitFailed;
}

// Goes round Command, so a process that failed to start is not replaced here, and the text of the
// reply is dropped.
std::string PartnerProcess::SendRaw(const std::string& line, const char* reply)
{
    std::string answer;
    if (!process_->Send(line)) return NoAnswer();
    return Expect(reply, &answer);
}

std::string PartnerProcess::Create()
{
    // Set before the command goes out, so that its error texts already name the part.
    noun_ = AnnouncerPart;
    std::string line;
    const std::string error = Command(ActorCommand::Create, {ToUtf8(names_->senderPartnerName)}, &line);
    if (!error.empty()) return error;
    if (Field(line, 1) != "1") return std::string("CreateVantrelPartner gave 0 in ") + noun_;
    return std::string();
}

std::string PartnerProcess::Join()
{
    noun_ = AnnouncerPart;
    std::string error = Start();
    return error.empty() ? Create() : error;
}

std::string PartnerProcess::Share(const Announcement& a, LONGLONG* at)
{
    std::string line;
    const std::string error = Command(ActorCommand::Share,
                                      {std::to_string(a.handle), std::to_string(a.width), std::to_string(a.height),
                                       std::to_string(a.format), std::to_string(a.usage), ToUtf8(a.description)},
                                      &line);
    if (!error.empty()) return error;
    const long result = strtol(Field(line, 1).c_str(), nullptr, 10);
    // Zero and above count as success. On any error `at` keeps the value the caller gave it.
    if (result < 0) return "ShareD3DTexture gave " + std::to_string(result) + " in " + noun_;
    if (at) *at = _strtoi64(Field(line, 2).c_str(), nullptr, 10);
    return std::string();
}

// Its result is not judged: the library may answer -1 when its registry is busy,
// and withdraws the announcements later.
std::string PartnerProcess::Destroy(LONGLONG* before)
{
    std::string line;
    const std::string error = Command(ActorCommand::Destroy, {}, &line);
    if (error.empty() && before) *before = _strtoi64(Field(line, 2).c_str(), nullptr, 10);
    return error;
}

std::string PartnerProcess::Flood(DWORD limitMs)
{
    noun_ = FlooderPart;
    std::string line;
    // Far from the other handles of this run.
    const SharedTextureHandle first = NextHandle() + (static_cast<uint64_t>(GetTickCount()) << 8) % 0x10000000ull;
    return Command(ActorCommand::Flood, {std::to_string(first), std::to_string(limitMs)}, &line);
}

std::string PartnerProcess::StopFlood()
{
    std::string line;
    const std::string error = Command(ActorCommand::Stop, {}, &line);
    if (!error.empty()) return error;
    const std::string call = Field(line, 2);
    // A "-" stands for no failed call. Otherwise fields 2 to 4 are the call, what it gave and
    // which of its calls that was.
    if (call.empty() || call == "-") return std::string();
    return call + " gave " + Field(line, 3) + " at its call " + Field(line, 4) + " in " + noun_;
}

std::string PartnerProcess::Listen()
{
    noun_ = ListenerPart;
    std::string line;
    const std::string error = Command(ActorCommand::Listen, {ToUtf8(names_->receiverPartnerName)}, &line);
    if (!error.empty()) return error;
    if (Field(line, 1) != "1") return std::string("CreateVantrelPartner gave 0 in ") + noun_;
    return std::string();
}

std::string PartnerProcess::Leave()
{
    std::string line;
    return Command(ActorCommand::Leave, {}, &line);
}

bool PartnerProcess::Heard(Delivery kind, SharedTextureHandle handle, DWORD ms)
{
    // The whole history is counted at each look, so a callback heard before this call counts too.
    return WaitUntil(ms, [&] { return HeardTimes(kind, handle) > 0; });
}

size_t PartnerProcess::HeardTimes(Delivery kind, SharedTextureHandle handle)
{
    // A sibling checker of an earlier version sends no time.
    const std::string wanted = std::string(HeardLinePrefix) + "\t" +
                               (kind == Delivery::Shared ? HeardShared : HeardUnshared) + "\t" + std::to_string(handle);
    // A line matches when it ends after the handle or goes on with a tab and the time. Without the
    // tab in the second comparison, handle 12 would also match a line for handle 123.
    size_t times = 0;
    for (const std::string& line : process_->History())
        times += line == wanted || line.compare(0, wanted.size() + 1, wanted + "\t") == 0 ? 1 : 0;
    return times;
}

// `code` is written only once the process has ended.
bool PartnerProcess::Ended(DWORD ms, DWORD* code)
{
    DWORD exitCode = 0;
    if (!process_->WaitForExit(ms, &exitCode)) return false;
    if (code) *code = exitCode;
    return true;
}

// Tells whether the command was sent, not whether the process is gone; Ended waits for that.
bool PartnerProcess::Exit()
{
    return process_->Send(CommandLine(ActorCommand::Exit));
}
