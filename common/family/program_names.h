// The texts that tell the programs' 64-bit and 32-bit builds apart. The target
// picks the family, so both builds come from one copy of the sources.
#pragma once

struct ProgramNames {
    const wchar_t* senderWindowTitle;
    const wchar_t* senderPartnerName;
    const wchar_t* receiverWindowTitle;
    const wchar_t* receiverPartnerName;
    int bitness;
    // What the release zips' names carry, in the lower case the packaging writes.
    const wchar_t* releaseTag;
    // The image's machine, IMAGE_FILE_MACHINE_AMD64 or IMAGE_FILE_MACHINE_I386.
    unsigned short machine;
};

constexpr ProgramNames ProgramNames64 = {L"Vantrel SENDER test 64bit",
                                         L"Vantrel sender test 64 BIT",
                                         L"Vantrel RECEIVER test 64bit",
                                         L"Vantrel RECEIVER test 64bit",
                                         64,
                                         L"win64",
                                         0x8664};
constexpr ProgramNames ProgramNames32 = {L"Vantrel SENDER test 32bit",
                                         L"Vantrel sender test 32 BIT",
                                         L"Vantrel RECEIVER test 32bit",
                                         L"Vantrel RECEIVER test 32bit",
                                         32,
                                         L"win32",
                                         0x014c};

#if defined(_WIN64)
constexpr ProgramNames OwnProgramNames = ProgramNames64;
constexpr ProgramNames OtherBitnessProgramNames = ProgramNames32;
#else
constexpr ProgramNames OwnProgramNames = ProgramNames32;
constexpr ProgramNames OtherBitnessProgramNames = ProgramNames64;
#endif
