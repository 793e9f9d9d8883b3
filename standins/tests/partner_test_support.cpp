/*
 * Serves the partner tests in three ways: it records callbacks heard in the test process, drives
 * partner processes over lines of text, and opens the registry's shared memory directly.
 * UseFreshRegistry names the registry through the environment, so it has to run before the
 * partners that are to use that registry. An Actor sends a command as one line, and what the
 * process writes gathers in the child's history. WaitForReply picks replies from that history by
 * kind and Heard picks callbacks, so neither takes a line from the other. RawRegistry reads shared
 * records without the registry's lock, while RegistryHold takes that lock to keep others waiting.
 */
#include "partner_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "actor_commands.h"
#include "test_support.h"
#include "text.h"
#include "wait.h"

namespace partner_test {

std::wstring UseFreshRegistry()
{
    static std::atomic<int> counter{0};
    wchar_t name[MaxRegistryNameLength + 1];
    // The process id keeps test processes apart that run at once, and the counter keeps two calls
    // apart that fall within the same tick.
    swprintf(name, MaxRegistryNameLength + 1, L"vantrel-test.%lu.%llu.%d", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()), counter++);
    SetEnvironmentVariableW(RegistryNameVariable, name);
    return name;
}

// ---- Recorder ----

int32_t Recorder::OnShared(void* context, const wchar_t* announcer, SharedTextureHandle handle, uint32_t width,
                           uint32_t height, uint32_t format, uint32_t usage, const wchar_t* description)
{
    Recorder* recorder = static_cast<Recorder*>(context);
    // fetch_add gives the count before this call: 0 for a callback that runs alone, 1 for one that
    // enters while another is still inside, which counts as an overlap.
    if (recorder->active.fetch_add(1) != 0) recorder->overlaps++;
    Heard heard;
    heard.shared = true;
    // The bound keeps a text without a terminator from being read past RecordTextChars; such a
    // text shows up as a length equal to that bound.
    heard.announcerLength = wcsnlen(announcer, RecordTextChars);
    heard.descriptionLength = wcsnlen(description, RecordTextChars);
    heard.announcer.assign(announcer, heard.announcerLength);
    heard.description.assign(description, heard.descriptionLength);
    heard.handle = handle;
    heard.width = width;
    heard.height = height;
    heard.format = format;
    heard.usage = usage;
    // Runs before the event is recorded and without mutex_ held, so a waiting test sees the event
    // only after this has returned, and the time it takes counts towards overlaps.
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
    heard.announcerLength = wcsnlen(announcer, RecordTextChars);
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

// The condition is checked at once and again after each event, so one recorded before the call
// counts too. It runs with mutex_ held: `done` must use the events it is given and not call Events
// or the Count methods, which lock the same mutex.
bool Recorder::WaitUntil(const std::function<bool(const std::vector<Heard>&)>& done, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(events_); });
}

// Looks at the whole record, so an earlier announcement of the same handle ends the wait at once.
bool Recorder::WaitForShared(SharedTextureHandle handle, DWORD timeoutMs)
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

bool Recorder::WaitForUnshared(SharedTextureHandle handle, DWORD timeoutMs)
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

size_t Recorder::CountShared(SharedTextureHandle handle)
{
    size_t count = 0;
    for (const Heard& e : Events()) count += e.shared && e.handle == handle ? 1 : 0;
    return count;
}

size_t Recorder::CountUnshared(SharedTextureHandle handle)
{
    size_t count = 0;
    for (const Heard& e : Events()) count += !e.shared && e.handle == handle ? 1 : 0;
    return count;
}

// Replays the events of one handle: shared, shared, unshared makes `live` 1, 2, 1, so `most` is 2
// and `atEnd` is 1. An unshared with no shared before it takes `atEnd` below zero, while `most`
// never falls under 0.
void CountLive(const std::vector<Heard>& events, SharedTextureHandle handle, int* most, int* atEnd)
{
    int live = 0;
    *most = 0;
    for (const Heard& e : events) {
        if (e.handle != handle) continue;
        live += e.shared ? 1 : -1;
        if (live > *most) *most = live;
    }
    *atEnd = live;
}

// ---- Actor ----

std::unique_ptr<Actor> Actor::Start(const wchar_t* program)
{
    return StartAt(ProgramFolder() + program);
}

std::unique_ptr<Actor> Actor::StartAt(const std::wstring& path)
{
    // Actors end with the test process, whatever way it ends.
    static const HANDLE job = CreateKillOnCloseJob();
    std::unique_ptr<Actor> actor(new Actor());
    ChildStart start;
    start.program = path;
    start.lines = LineChannel::StandardStreams;
    start.job = job;
    // Replies are read by a cursor of their own and callbacks heard are counted
    // over the whole exchange, so no line may be taken away.
    start.keepHistory = true;
    // A null result means that the process did not start; MakePartner accepts it and sends
    // nothing.
    if (!actor->child_.Start(start)) return nullptr;
    return actor;
}

Actor::~Actor() = default;

void Actor::Kill()
{
    child_.Kill();
}

bool Actor::WaitForExit(DWORD timeoutMs)
{
    DWORD exitCode = 0;
    return child_.WaitForExit(timeoutMs, &exitCode);
}

namespace {

uint32_t ToNumber(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

// "shared <index> <announcer> <handle> <width> <height> <format> <usage> <description>
// <counter>" or "unshared <index> <announcer> <handle>"; false for any other line.
bool ParseHeard(const std::vector<std::string>& fields, ActorHeard* heard)
{
    // The word and the field count must both match, which keeps the indexes below in range.
    // `fields` needs at least one entry, and `heard` is left untouched when the line is neither
    // form.
    bool shared = fields[0] == HeardSharedLine && fields.size() == 10;
    bool unshared = fields[0] == HeardUnsharedLine && fields.size() == 4;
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
        heard->began = strtoll(fields[9].c_str(), nullptr, 10);
    }
    return true;
}

// One actor can hold several partners that each hear the same handle, so the partner's index has
// to match as well as the handle.
size_t CountHeard(const std::vector<ActorHeard>& heard, Delivery kind, int partner, SharedTextureHandle handle)
{
    const bool shared = kind == Delivery::Shared;
    size_t count = 0;
    for (const ActorHeard& h : heard) count += h.shared == shared && h.partner == partner && h.handle == handle ? 1 : 0;
    return count;
}

}  // namespace

size_t CountShared(const std::vector<ActorHeard>& heard, int partner, SharedTextureHandle handle)
{
    return CountHeard(heard, Delivery::Shared, partner, handle);
}

size_t CountUnshared(const std::vector<ActorHeard>& heard, int partner, SharedTextureHandle handle)
{
    return CountHeard(heard, Delivery::Unshared, partner, handle);
}

// Splits the whole history anew at each call and consumes nothing, so replies and callbacks can be
// searched any number of times.
std::vector<std::vector<std::string>> Actor::Lines()
{
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : child_.History()) lines.push_back(SplitFields(line));
    return lines;
}

bool Actor::Send(const std::string& line)
{
    return child_.Send(line);
}

bool Actor::WaitForReply(const std::string& kind, std::vector<std::string>* fields, DWORD timeoutMs)
{
    // Held for the whole wait, so two threads waiting on one actor take turns, and `used` stays
    // valid because nothing else can grow consumed_ meanwhile.
    std::lock_guard<std::mutex> lock(cursorLock_);
    size_t* used = nullptr;
    for (auto& entry : consumed_) {
        if (entry.first == kind) used = &entry.second;
    }
    if (used == nullptr) {
        consumed_.push_back({kind, 0});
        used = &consumed_.back().second;
    }
    // A line heard is no reply, whatever its first field.
    auto find = [&] {
        // Skips the replies of this kind already read. With *used at 1, the first "created" is
        // seen as number 0 and passed over, and the second, number 1, is returned.
        size_t seen = 0;
        ActorHeard heard;
        for (const std::vector<std::string>& line : Lines()) {
            if (line[0] != kind || ParseHeard(line, &heard)) continue;
            if (seen++ == *used) {
                *fields = line;
                return true;
            }
        }
        return false;
    };
    bool found = false;
    // Once the output has ended every line is in the history, so one more look is final.
    WaitUntil(timeoutMs, [&] { return (found = find()) || child_.LinesEnded(); });
    // The last look in the wait may have come just before the final lines, with the end of the
    // output noticed right after it.
    if (!found) found = find();
    // Moves on only after a success, so after a timeout the next wait for this kind still looks
    // for the same reply.
    if (found) ++*used;
    return found;
}

bool Actor::WaitUntilHeard(const std::function<bool(const std::vector<ActorHeard>&)>& done, DWORD timeoutMs)
{
    return WaitUntil(timeoutMs, [&] { return done(Heard()); });
}

bool Actor::WaitForShared(int partner, SharedTextureHandle handle, DWORD timeoutMs)
{
    return WaitUntilHeard(
        [&](const std::vector<ActorHeard>& heard) { return partner_test::CountShared(heard, partner, handle) > 0; },
        timeoutMs);
}

bool Actor::WaitForUnshared(int partner, SharedTextureHandle handle, DWORD timeoutMs)
{
    return WaitUntilHeard(
        [&](const std::vector<ActorHeard>& heard) { return partner_test::CountUnshared(heard, partner, handle) > 0; },
        timeoutMs);
}

size_t Actor::CountShared(int partner, SharedTextureHandle handle)
{
    // The namespace has to be spelled out, because inside the class the plain name finds the
    // member and not the function over a list.
    return partner_test::CountShared(Heard(), partner, handle);
}

size_t Actor::CountUnshared(int partner, SharedTextureHandle handle)
{
    return partner_test::CountUnshared(Heard(), partner, handle);
}

std::vector<ActorHeard> Actor::Heard()
{
    std::vector<ActorHeard> heard;
    for (const std::vector<std::string>& line : Lines()) {
        ActorHeard one;
        if (ParseHeard(line, &one)) heard.push_back(one);
    }
    return heard;
}

bool Actor::Send(ActorCommand command, const std::vector<std::string>& fields)
{
    return Send(ActorCommands.Line(command, fields));
}

// Only for commands whose form has a reply; StopChurn and Exit have a null one. A command that the
// actor refuses is answered with another kind, so this returns false once the time is up or the
// output ends.
bool Actor::Ask(ActorCommand command, const std::vector<std::string>& fields, std::vector<std::string>* reply,
                DWORD timeoutMs)
{
    return Send(command, fields) && WaitForReply(ActorCommands.FormOf(command).reply, reply, timeoutMs);
}

// Returns the partner's index within the actor, -1 when the actor could not create it, or -2 when
// no reply came. A callbackMs other than 0 makes the actor sleep that long in each callback of
// this partner, after writing its line.
int Actor::Create(const std::string& name, Callbacks callbacks, DWORD callbackMs)
{
    std::vector<std::string> fields = {name, callbacks == Callbacks::Both ? "1" : "0"};
    if (callbackMs != 0) fields.push_back(std::to_string(callbackMs));
    std::vector<std::string> reply;
    if (!Ask(ActorCommand::Create, fields, &reply, WaitMs)) return -2;
    return atoi(reply[1].c_str());
}

// `index` should be one that Create returned, since the actor takes a number outside 0 to 63 as 0.
// Returns the result of ShareD3DTexture, or -2 without a reply.
int Actor::Share(int index, SharedTextureHandle handle, uint32_t width, uint32_t height, uint32_t format,
                 uint32_t usage, const std::string& description)
{
    std::vector<std::string> reply;
    // Generous: a call may wait its whole bound for a registry held elsewhere.
    if (!Ask(ActorCommand::Share,
             {std::to_string(index), std::to_string(handle), std::to_string(width), std::to_string(height),
              std::to_string(format), std::to_string(usage), description},
             &reply, 2 * WaitMs))
        return -2;
    return atoi(reply[1].c_str());
}

// `returnedAt` receives the performance counter as read just after the destroy call returned, so
// it compares with ActorHeard::began, a reading of the same clock. It is left unset when the
// result is -2.
int Actor::Destroy(int index, long long* returnedAt)
{
    std::vector<std::string> reply;
    if (!Ask(ActorCommand::Destroy, {std::to_string(index)}, &reply, 2 * WaitMs)) return -2;
    if (returnedAt != nullptr) *returnedAt = reply.size() > 2 ? strtoll(reply[2].c_str(), nullptr, 10) : 0;
    return atoi(reply[1].c_str());
}

// The actor answers just before it ends itself, so after a true result it takes no more commands.
// If it could not open the registry's objects, its output ends without that answer and the result
// is false.
bool Actor::HoldLockAndExit(const std::wstring& registryName)
{
    std::vector<std::string> reply;
    return Ask(ActorCommand::HoldLockAndExit, {ToUtf8(registryName)}, &reply, WaitMs);
}

// True means only that the line was sent; WaitForExit tells when the process has ended.
bool Actor::Exit()
{
    return Send(ActorCommand::Exit, {});
}

// Returns without waiting, as the answer comes when the churn ends. Cycle n shares handleBase + n,
// so 3 cycles from 100 use 100, 101 and 102. An actor runs one churn in its life and refuses a
// second.
bool Actor::StartChurn(uint32_t cycles, SharedTextureHandle handleBase)
{
    return Send(ActorCommand::Churn, {std::to_string(cycles), std::to_string(handleBase)});
}

// The actor looks at the stop flag between cycles, so the cycle under way is finished and the
// answer that WaitForChurnEnd reads still follows.
bool Actor::StopChurn()
{
    return Send(ActorCommand::StopChurn, {});
}

// `cycles` is the number carried out, fewer than asked after a stop. `failures` can exceed it,
// because the share and the destroy of one cycle are counted separately. Neither is set on false.
bool Actor::WaitForChurnEnd(uint32_t* cycles, uint32_t* failures, DWORD timeoutMs)
{
    std::vector<std::string> reply;
    if (!WaitForReply(ActorCommands.FormOf(ActorCommand::Churn).reply, &reply, timeoutMs) || reply.size() != 3)
        return false;
    *cycles = ToNumber(reply[1]);
    *failures = ToNumber(reply[2]);
    return true;
}

namespace {

ActorPartner MakePartner(std::unique_ptr<Actor> actor, const std::string& name, Callbacks callbacks)
{
    ActorPartner started;
    started.actor = std::move(actor);
    if (started.actor) started.index = started.actor->Create(name, callbacks);
    // Folds Create's -2 into -1, so callers need to test only for a negative index.
    if (started.index < 0) started.index = -1;
    return started;
}

}  // namespace

ActorPartner StartActorPartner(const std::string& name, Callbacks callbacks)
{
    return MakePartner(Actor::Start(), name, callbacks);
}

ActorPartner Announce(std::unique_ptr<Actor> actor, const std::string& name,
                      const std::vector<SharedTextureHandle>& handles, const AnnouncedAs& as)
{
    ActorPartner started = MakePartner(std::move(actor), name, Callbacks::None);
    if (started.index < 0) return started;
    for (SharedTextureHandle handle : handles) {
        const int result =
            started->Share(started.index, handle, as.width, as.height, TextureFormat, TextureUsage, as.description);
        // The first failure ends the announcing and marks the result with -1, yet the actor is
        // still returned and handles shared before that stay announced.
        if (result != 0) {
            started.index = -1;
            return started;
        }
    }
    return started;
}

ActorPartner StartAnnouncer(const std::string& name, const std::vector<SharedTextureHandle>& handles,
                            const AnnouncedAs& as)
{
    return Announce(Actor::Start(), name, handles, as);
}

std::vector<SharedTextureHandle> HandlesFrom(SharedTextureHandle first, size_t count)
{
    std::vector<SharedTextureHandle> handles;
    for (size_t i = 0; i < count; ++i) handles.push_back(first + i);
    return handles;
}

// ---- RawRegistry ----

RawRegistry::RawRegistry(const std::wstring& registryName)
{
    wchar_t name[ObjectNameChars];
    FormatRegistryObjectName(name, ObjectNameChars, registryName.c_str(), L"");
    // Opens and never creates, so a registry must already exist under this name. The methods below
    // use `view` without a check, so a test has to see that it is not null first.
    mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (mapping != nullptr) {
        view = static_cast<VantrelRegistry*>(
            MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistry)));
    }
    FormatRegistryObjectName(name, ObjectNameChars, registryName.c_str(), L".generation");
    generationMapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (generationMapping != nullptr) {
        generation = static_cast<VantrelRegistryGeneration*>(
            MapViewOfFile(generationMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VantrelRegistryGeneration)));
    }
}

RawRegistry::~RawRegistry()
{
    // A mapped view keeps a mapping object alive even without a handle, so both must go before the
    // registry can vanish with its last user.
    if (generation != nullptr) UnmapViewOfFile(generation);
    if (generationMapping != nullptr) CloseHandle(generationMapping);
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
}

// Returns PartnerCapacity when no live partner has the name, so check the result before using it
// as an index. The comparison is bounded because a stored name may fill its record without a
// terminator.
uint32_t RawRegistry::PartnerSlot(const wchar_t* partnerName) const
{
    for (uint32_t i = 0; i < PartnerCapacity; ++i) {
        const VantrelPartnerRecord& record = view->partners[i];
        if (record.state == RecordLive && wcsncmp(record.name, partnerName, RecordTextChars) == 0) return i;
    }
    return PartnerCapacity;
}

uint32_t RawRegistry::FreePartnerSlot() const
{
    // Decrementing inside the test lets an unsigned index reach 0 and stop: a capacity of 4 would
    // give 3, 2, 1, 0. The slot found is not reserved.
    for (uint32_t i = PartnerCapacity; i-- > 0;) {
        if (view->partners[i].state == RecordFree) return i;
    }
    return PartnerCapacity;
}

VantrelAnnouncementRecord* RawRegistry::FreeAnnouncement() const
{
    for (uint32_t i = AnnouncementCapacity; i-- > 0;) {
        if (view->announcements[i].state == RecordFree) return &view->announcements[i];
    }
    return nullptr;
}

// Gives the first live record only; several partners may announce one handle, which
// LiveAnnouncementsOf counts. The pointer leads into the shared view and ends with this object.
VantrelAnnouncementRecord* RawRegistry::AnnouncementOf(SharedTextureHandle handle) const
{
    for (VantrelAnnouncementRecord& record : view->announcements) {
        if (record.state == RecordLive && record.handle == handle) return &record;
    }
    return nullptr;
}

uint32_t RawRegistry::LivePartners() const
{
    uint32_t count = 0;
    for (const VantrelPartnerRecord& record : view->partners) count += record.state == RecordLive ? 1 : 0;
    return count;
}

uint32_t RawRegistry::PartnersOfProcess(DWORD processId) const
{
    uint32_t count = 0;
    for (const VantrelPartnerRecord& record : view->partners) {
        count += record.state == RecordLive && record.processId == processId ? 1 : 0;
    }
    return count;
}

uint32_t RawRegistry::LiveAnnouncementsOf(SharedTextureHandle handle) const
{
    uint32_t count = 0;
    for (const VantrelAnnouncementRecord& record : view->announcements) {
        count += record.state == RecordLive && record.handle == handle ? 1 : 0;
    }
    return count;
}

uint32_t RawRegistry::Sequence() const
{
    // Volatile makes each call load the value from shared memory again, so a test that polls sees
    // a change made by another process.
    return *reinterpret_cast<const volatile uint32_t*>(&view->header.sequence);
}

// ---- RegistryHold ----

RegistryHold::RegistryHold(const std::wstring& registryName)
{
    wchar_t name[ObjectNameChars];
    FormatRegistryObjectName(name, ObjectNameChars, registryName.c_str(), L".lock");
    mutex_ = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
    // Both events are manual-reset: a release signalled before the thread waits for it is not
    // lost, and Held can be asked more than once.
    held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (mutex_ == nullptr) return;
    // A Windows mutex belongs to a thread, which can take it again without waiting and must
    // release it itself. A thread of its own therefore shuts out calls from the test's thread too.
    // It starts last because it uses both events.
    holder_ = std::thread([this] {
        // A timeout or an abandoned mutex ends the thread with held_ unset, so Held returns false.
        if (WaitForSingleObject(mutex_, WaitMs) != WAIT_OBJECT_0) return;
        SetEvent(held_);
        WaitForSingleObject(release_, INFINITE);
        ReleaseMutex(mutex_);
    });
}

RegistryHold::~RegistryHold()
{
    // Joins the thread before the handles that it waits on are closed.
    Release();
    if (mutex_ != nullptr) CloseHandle(mutex_);
    CloseHandle(held_);
    CloseHandle(release_);
}

// Waits up to WaitMs for the thread to get the mutex. The event is never reset, so this still
// returns true after Release.
bool RegistryHold::Held()
{
    return WaitForSingleObject(held_, WaitMs) == WAIT_OBJECT_0;
}

void RegistryHold::Release()
{
    SetEvent(release_);
    // Once this returns the mutex is free again. A second call, or one after the mutex failed to
    // open, finds no thread to join.
    if (holder_.joinable()) holder_.join();
}

}  // namespace partner_test
