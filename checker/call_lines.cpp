/*
 * Tags each report of a library call as one tab-separated line on the child's channel and, in the
 * parent, takes those lines by prefix and splits them again.
 */
#include "call_lines.h"

#include <stdlib.h>

#include "actor_protocol.h"
#include "bounds.h"
#include "checker_channel.h"
#include "reporting.h"
#include "text.h"

void TellRunningCall(const char* call)
{
    CheckerChannel().WriteLine(call ? std::string(AtLine) + "\t" + call : std::string(AtLine));
}

void TellCallTime(const char* call, DWORD ms)
{
    CheckerChannel().WriteLine(TookLine(call, ms));
}

std::string SlowCallMessage(const std::string& call, double ms, const std::string& process)
{
    return call + " took " + FormatSeconds(ms) + " to return in " + process + " (a call must return within " +
           Bound(CallMs) + ")";
}

std::string LastCall(ChildProcess& child)
{
    std::string at;
    std::string running;
    while (child.Take(AtLine, &at)) {
        const std::vector<std::string> fields = SplitFields(at);
        // A line with no second field clears the name kept from an earlier one, so the last line
        // taken decides.
        running = fields.size() > 1 ? fields[1] : std::string();
    }
    return running;
}

std::vector<CallTime> TakeCallTimes(ChildProcess& child)
{
    std::vector<CallTime> times;
    std::string line;
    while (child.Take(TookLinePrefix, &line)) {
        const std::vector<std::string> f = SplitFields(line);
        // Field 0 is the prefix, so name and milliseconds are fields 1 and 2; a shorter line is
        // dropped.
        if (f.size() > 2) times.push_back({f[1], static_cast<DWORD>(strtoul(f[2].c_str(), nullptr, 10))});
    }
    return times;
}
