// The check between bitnesses: partners of this checker's bitness and of the other
// one, run through a checker of that bitness with the libraries beside it, must hear
// each other. That is where texture sharing most often breaks.
#include <string>

#include "check_table.h"
#include "listener.h"
#include "load_failure.h"
#include "partner_process.h"
#include "reporting.h"
#include "shared_handle.h"
#include "text.h"
#include "wait.h"

namespace {

#if defined(_WIN64)
const WORD kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
const char* const kOwnBits = "64-bit";
const char* const kOtherBits = "32-bit";
const wchar_t* const kOwnFolderTag = L"win64";
const wchar_t* const kOtherFolderTag = L"win32";
#else
const WORD kOwnMachine = IMAGE_FILE_MACHINE_I386;
const char* const kOwnBits = "32-bit";
const char* const kOtherBits = "64-bit";
const wchar_t* const kOwnFolderTag = L"win32";
const wchar_t* const kOtherFolderTag = L"win64";
#endif

const wchar_t* const kCheckerFile = L"vantrel-check.exe";
const DWORD kArrivalMs = 5000;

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

// The release zips unpack to folders that differ only in "win64" and "win32": the
// sibling's folder is this one's with the tag swapped, in the same parent.
std::wstring SiblingBeside()
{
    const std::wstring folder = FolderOf(ThisExecutable());
    const size_t nameAt = folder.find_last_of(L"\\/") + 1;
    const size_t tag = folder.rfind(kOwnFolderTag);
    if (tag == std::wstring::npos || tag < nameAt) return std::wstring();
    std::wstring sibling = folder;
    sibling.replace(tag, wcslen(kOwnFolderTag), kOtherFolderTag);
    return sibling + L"\\" + kCheckerFile;
}

// The sibling checker's path, or empty with `reason` telling why there is none.
std::wstring FindOtherChecker(const std::wstring& named, std::string* reason)
{
    std::wstring path = named;
    if (!named.empty()) {
        if (IsFolder(named)) path = named + L"\\" + kCheckerFile;
        if (!IsFile(path)) {
            *reason = "no " + ToUtf8(kCheckerFile) + " at \"" + ToUtf8(path) + "\" (--other-checker)";
            return std::wstring();
        }
    } else {
        path = SiblingBeside();
        if (path.empty() || !IsFile(path)) {
            *reason = std::string("no ") + kOtherBits + " vantrel-check.exe found" +
                      (path.empty() ? std::string() : " at \"" + ToUtf8(path) + "\"") +
                      "; name one with --other-checker";
            return std::wstring();
        }
    }
    const WORD machine = ImageMachine(path);
    if (machine == kOwnMachine) {
        *reason = "\"" + ToUtf8(path) + "\" is " + kOwnBits + ", like this checker; the other bitness is needed";
        return std::wstring();
    }
    if (machine != IMAGE_FILE_MACHINE_I386 && machine != IMAGE_FILE_MACHINE_AMD64) {
        *reason = "\"" + ToUtf8(path) + "\" is not a Windows program of the other bitness";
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

}

Outcome CheckOtherBitness(CheckContext& context)
{
    std::string reason;
    const std::wstring other = FindOtherChecker(context.otherChecker, &reason);
    if (other.empty()) return Skip(reason);
    const std::wstring otherFolder = FolderOf(other);
    // Without its own library there is no installation of the other bitness to hear.
    if (!IsFile(LibraryPath(otherFolder, L"Vantrel.dll")))
        return Skip(std::string("no Vantrel.dll beside the ") + kOtherBits + " checker in \"" + ToUtf8(otherFolder) +
                    "\"");
    const std::string otherName = std::string("the ") + kOtherBits + " checker's";

    // Its announcer heard here.
    Listener listener(context.vantrel);
    if (!listener.Join(kListenerName)) return Fail("CreateVantrelPartner gave 0 for the listener");
    PartnerProcess theirs(otherFolder, other);
    std::string error = theirs.Join();
    const Announcement a = ScreenOutput(CrossHandle());
    LONGLONG sharedThere = 0;
    if (error.empty()) error = theirs.Share(a, &sharedThere);
    if (!error.empty()) return Fail(otherName + " announcer: " + error);
    Heard heard;
    if (!WaitUntil(kArrivalMs, [&] { return listener.Find(Delivery::Shared, a.handle, &heard); })) {
        if (listener.Find(Delivery::Shared, a.handle & 0xFFFFFFFFull))
            return Fail(std::string("a ") + kOtherBits +
                        " announcement arrived zero-extended: " + NotWidened(a.handle));
        return Fail(std::string("no announcement of a ") + kOtherBits + " partner reached this " + kOwnBits +
                    " one within 5 s (handle " + Hex(a.handle) + ")");
    }
    const double hereMs = Milliseconds(sharedThere, heard.at);

    // This one's announcer heard there.
    PartnerProcess theirListener(otherFolder, other);
    error = theirListener.Start();
    if (error.empty()) error = theirListener.Listen(kListenerName);
    if (!error.empty()) return Fail(otherName + " listener: " + error);
    PartnerProcess ours(context.folder);
    error = ours.Join();
    const Announcement b = ScreenOutput(CrossHandle());
    if (error.empty()) error = ours.Share(b);
    if (!error.empty()) return Fail(error);
    if (!theirListener.Heard(Delivery::Shared, b.handle, kArrivalMs)) {
        if (theirListener.Heard(Delivery::Shared, b.handle & 0xFFFFFFFFull, 0))
            return Fail(std::string("this announcement arrived zero-extended in the ") + kOtherBits +
                        " listener: " + NotWidened(b.handle));
        return Fail(std::string("no announcement of this ") + kOwnBits + " partner reached a " + kOtherBits +
                    " one within 5 s (handle " + Hex(b.handle) + ")");
    }
    return Pass(std::string("heard both ways with ") + kOtherBits + " partners (" + FormatMs(hereMs) +
                " here; handles such as " + Hex(a.handle) + ")");
}
