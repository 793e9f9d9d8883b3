// The check between bitnesses: partners of this checker's bitness and of the other
// one, run through a checker of that bitness with the libraries beside it, must hear
// each other. That is where texture sharing most often breaks.
#include <wctype.h>

#include <string>
#include <vector>

#include "bounds.h"
#include "check_table.h"
#include "console_text.h"
#include "listener.h"
#include "load_failure.h"
#include "partner_process.h"
#include "program_names.h"
#include "reporting.h"
#include "shared_handle.h"
#include "text.h"
#include "wait.h"

namespace {

const WORD OwnMachine = OwnProgramNames.machine;
const wchar_t* const CheckerFile = L"vantrel-check.exe";

std::string Bits(const ProgramNames& names)
{
    return std::to_string(names.bitness) + "-bit";
}

const std::string OwnBits = Bits(OwnProgramNames);
const std::string OtherBits = Bits(OtherBitnessProgramNames);

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? std::wstring(L".") : path.substr(0, at);
}

std::wstring NameOf(const std::wstring& path)
{
    const size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

// `name` with this bitness's release tag, in any letter case, changed to the other's;
// empty when it has none. Only the digits differ, so the letters keep their case.
std::wstring Swapped(const std::wstring& name)
{
    std::wstring lower = name;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    const std::wstring own = OwnProgramNames.releaseTag;
    const std::wstring other = OtherBitnessProgramNames.releaseTag;
    const size_t tag = lower.rfind(own);
    if (tag == std::wstring::npos) return std::wstring();
    std::wstring swapped = name;
    for (size_t i = 0; i < own.size(); ++i) {
        if (own[i] != other[i]) swapped[tag + i] = other[i];
    }
    return swapped;
}

// Where the two release zips put the sibling: unpacked into one folder, each in a
// folder of its own (X-win64\ beside X-win32\); or by Explorer's "Extract All", which
// unpacks a zip's folder into a folder named after the zip (X-win64\X-win64\); or
// one of them each way.
std::vector<std::wstring> SiblingPlaces()
{
    std::vector<std::wstring> places;
    const std::wstring folder = FolderOf(ThisExecutable());
    const std::wstring name = Swapped(NameOf(folder));
    if (name.empty()) return places;
    const std::wstring parent = FolderOf(folder);
    places.push_back(parent + L"\\" + name);
    places.push_back(parent + L"\\" + name + L"\\" + name);
    const std::wstring outer = Swapped(NameOf(parent));
    if (!outer.empty()) {
        places.push_back(FolderOf(parent) + L"\\" + outer + L"\\" + name);
        places.push_back(FolderOf(parent) + L"\\" + outer);
    }
    for (std::wstring& place : places) place += std::wstring(L"\\") + CheckerFile;
    return places;
}

// The first of the places that holds a file; empty, with `first` the first place
// looked at, when none does.
std::wstring SiblingBeside(std::wstring* first)
{
    const std::vector<std::wstring> places = SiblingPlaces();
    for (const std::wstring& place : places) {
        if (IsFile(place)) return place;
    }
    *first = places.empty() ? std::wstring() : places[0];
    return std::wstring();
}

// The sibling checker's path, or empty with `reason` telling why there is none.
std::wstring FindOtherChecker(const std::wstring& named, std::string* reason)
{
    std::wstring path = named;
    if (!named.empty()) {
        if (IsFolder(named)) path = named + L"\\" + CheckerFile;
        if (!IsFile(path)) {
            *reason = "no " + ToUtf8(CheckerFile) + " at \"" + PathText(path) + "\" (--other-checker)";
            return std::wstring();
        }
    } else {
        std::wstring first;
        path = SiblingBeside(&first);
        if (path.empty()) {
            *reason =
                "no " + OtherBits + " vantrel-check.exe found" +
                (first.empty() ? std::string() : " at \"" + PathText(first) + "\" (nor where Extract All puts it)") +
                "; name one with --other-checker";
            return std::wstring();
        }
    }
    const WORD machine = ImageMachine(path);
    if (machine == OwnMachine) {
        *reason = "\"" + PathText(path) + "\" is " + OwnBits + ", like this checker; the other bitness is needed";
        return std::wstring();
    }
    if (machine != OtherBitnessProgramNames.machine) {
        *reason = "\"" + PathText(path) + "\" is not a Windows program of the other bitness";
        return std::wstring();
    }
    return path;
}

// A handle value as a 32-bit process gives it, above 0x7FFFFFFF so that sign
// extension and zero extension differ; the process id keeps runs side by side apart.
SharedTextureHandle CrossHandle()
{
    static uint32_t next = 0x80000000u | ((GetCurrentProcessId() & 0x3FFFu) << 16);
    const int32_t low = static_cast<int32_t>(++next);
    return WidenSharedHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(low)));
}

// Said when only the handle's low half, zero-extended, arrived.
std::string NotWidened(SharedTextureHandle handle)
{
    return Hex(handle & 0xFFFFFFFFull) + " came instead of the sign-extended " + Hex(handle);
}

// A partner of the other bitness announces; a listener of this one must hear it.
// Empty when it did, else what went wrong; `ms` how long it took.
std::string TheirsHeardHere(CheckContext& context, const std::wstring& other, SharedTextureHandle* handle, double* ms)
{
    Listener listener(context.vantrel);
    if (!listener.Join()) return "CreateVantrelPartner gave 0 for the listener";
    PartnerProcess theirs(FolderOf(other), other, OtherBitnessProgramNames);
    std::string error = theirs.Join();
    const Announcement a = ScreenOutput(CrossHandle());
    *handle = a.handle;
    LONGLONG sharedThere = 0;
    if (error.empty()) error = theirs.Share(a, &sharedThere);
    if (!error.empty()) return "the " + OtherBits + " checker's announcer: " + error;
    Heard heard;
    if (!WaitUntil(ArrivalMs, [&] { return listener.Find(Delivery::Shared, a.handle, &heard); })) {
        if (listener.Find(Delivery::Shared, a.handle & 0xFFFFFFFFull))
            return "a " + OtherBits + " announcement arrived zero-extended: " + NotWidened(a.handle);
        return "no announcement of a " + OtherBits + " partner reached this " + OwnBits + " one within " +
               Bound(ArrivalMs) + " (handle " + Hex(a.handle) + ")";
    }
    *ms = Milliseconds(sharedThere, heard.at);
    return std::string();
}

// A partner of this bitness announces; a listener of the other must hear it.
std::string OursHeardThere(CheckContext& context, const std::wstring& other)
{
    PartnerProcess theirListener(FolderOf(other), other, OtherBitnessProgramNames);
    std::string error = theirListener.Start();
    if (error.empty()) error = theirListener.Listen();
    if (!error.empty()) return "the " + OtherBits + " checker's listener: " + error;
    PartnerProcess ours(context.folder);
    error = ours.Join();
    const Announcement b = ScreenOutput(CrossHandle());
    if (error.empty()) error = ours.Share(b);
    if (!error.empty()) return error;
    if (!theirListener.Heard(Delivery::Shared, b.handle, ArrivalMs)) {
        if (theirListener.Heard(Delivery::Shared, b.handle & 0xFFFFFFFFull, 0))
            return "this announcement arrived zero-extended in the " + OtherBits + " listener: " + NotWidened(b.handle);
        return "no announcement of this " + OwnBits + " partner reached a " + OtherBits + " one within " +
               Bound(ArrivalMs) + " (handle " + Hex(b.handle) + ")";
    }
    return std::string();
}

}

// Both ways are tried whatever the first gives: a library may fail one way only.
Outcome CheckOtherBitness(CheckContext& context)
{
    std::string reason;
    const std::wstring other = FindOtherChecker(context.otherChecker, &reason);
    if (other.empty()) return Skip(reason);
    const std::wstring otherFolder = FolderOf(other);
    // Without its own library there is no installation of the other bitness to hear.
    if (!IsFile(LibraryPath(otherFolder, L"Vantrel.dll")))
        return Skip("no Vantrel.dll beside the " + OtherBits + " checker in \"" + PathText(otherFolder) + "\"");
    SharedTextureHandle handle = 0;
    double hereMs = 0;
    const std::string toHere = TheirsHeardHere(context, other, &handle, &hereMs);
    const std::string toThere = OursHeardThere(context, other);
    // What the programs of the two bitnesses would meet, then what to try.
    const std::string theirsToOurs =
        "a " + OtherBits + " sender-test's picture would not reach a " + OwnBits + " receiver-test";
    const std::string oursToTheirs =
        "a " + OwnBits + " sender-test's picture would not reach a " + OtherBits + " receiver-test";
    const std::string tryAnother = "; try other versions of Vantrel.dll at both bitnesses, or tell their maker";
    if (!toHere.empty() && !toThere.empty())
        return Fail("both ways: " + toHere + "; and " + toThere + ": " + theirsToOurs + ", nor the other way" +
                    tryAnother);
    if (!toHere.empty()) return Fail(toHere + " (the other way works): " + theirsToOurs + tryAnother);
    if (!toThere.empty()) return Fail(toThere + " (the other way works): " + oursToTheirs + tryAnother);
    return Pass("heard both ways with " + OtherBits + " partners (" + FormatMs(hereMs) + " here; handles such as " +
                Hex(handle) + ")");
}
