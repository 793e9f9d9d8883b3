// The lines between a check and a partner process of its own (actor.cpp runs it,
// partner_process.cpp drives it), defined once for both sides. Fields are separated
// by tabs; times are QueryPerformanceCounter values, comparable across processes.
//
//   create <name>                    -> created <1|0>          (0: a zero handle)
//   share <handle> <width> <height> <format> <usage> <description>
//                                    -> shared <result> <time before the call>
//   destroy                          -> destroyed <result> <time before> <time after>
//   flood <first handle> <ms>        -> flooding; then, until stop or for at most
//                                       <ms>, partners that announce one texture
//                                       each and are destroyed, until a call fails
//   stop                             -> stopped <partners made> <failed call|-> <its result> <its number>
//   listen <name>                    -> listening <1|0>; then, for each callback of
//                                       that partner, heard <shared|unshared> <handle> <time>
//   leave                            -> left <result>          (destroys the listening partner)
//   exit                             ends the process normally, destroying nothing
//
// Of its own accord the process sends
//   at <call>                        before each call of its main thread into the
//                                    library; "at" alone once it returned
//   refused <what is wrong>          for a command it cannot carry out
//   slow <call> <ms>                 when a call took longer than CallMs; it then ends
//   took <call> <ms>                 when a call took SlowishCallMs or longer
//   crashed ...                      when it crashes (crash_report.h); it then ends
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class ActorCommand { Create, Share, Destroy, Flood, Stop, Listen, Leave, Exit };

struct ActorCommandForm {
    ActorCommand command;
    const char* word;
    // After the word.
    size_t fields;
    // The first word of the answer; null for none.
    const char* reply;
};

const ActorCommandForm& FormOf(ActorCommand command);

// The line for `command`; its fields must be as many as the form says.
std::string CommandLine(ActorCommand command, const std::vector<std::string>& fields = {});
// Reads a command line into `command` and its `fields`: empty on success, else what
// is wrong with it, naming the line.
std::string ParseCommand(const std::string& line, ActorCommand* command, std::vector<std::string>* fields);

extern const char* const AtLine;
extern const char* const RefusedLine;
extern const char* const SlowLine;
extern const char* const TookLinePrefix;
// The "took" line of a slowish call, as either side of a check sends it.
std::string TookLine(const char* call, DWORD ms);
extern const char* const HeardLinePrefix;
extern const char* const HeardShared;
extern const char* const HeardUnshared;
