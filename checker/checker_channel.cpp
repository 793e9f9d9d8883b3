/*
 * Keeps the process's single endpoint, which opening replaces and callers share by reference.
 */
#include "checker_channel.h"

namespace {

LineEndpoint Channel;

}

bool OpenCheckerChannel(const std::wstring& argument)
{
    Channel = LineEndpoint::FromArgument(argument);
    return Channel.Valid();
}

LineEndpoint& CheckerChannel()
{
    return Channel;
}
