#include "actor_protocol.h"

namespace {

const ActorCommandForm Forms[] = {
    {ActorCommand::Create, "create", 1, "created", 0},     {ActorCommand::Share, "share", 6, "shared", 0},
    {ActorCommand::Destroy, "destroy", 0, "destroyed", 0}, {ActorCommand::Flood, "flood", 2, "flooding", 0},
    {ActorCommand::Stop, "stop", 0, "stopped", 0},         {ActorCommand::Listen, "listen", 1, "listening", 0},
    {ActorCommand::Leave, "leave", 0, "left", 0},          {ActorCommand::Exit, "exit", 0, nullptr, 0},
};
const CommandSet<ActorCommand> ActorCommands(Forms);

}

const char* const AtLine = "at";
const char* const RefusedLine = "refused";
const char* const SlowLine = "slow";
const char* const TookLinePrefix = "took";
const char* const HeardLinePrefix = "heard";
const char* const HeardShared = "shared";
const char* const HeardUnshared = "unshared";

std::string TookLine(const char* call, DWORD ms)
{
    return std::string(TookLinePrefix) + "\t" + call + "\t" + std::to_string(ms);
}

const ActorCommandForm& FormOf(ActorCommand command)
{
    return ActorCommands.FormOf(command);
}

std::string CommandLine(ActorCommand command, const std::vector<std::string>& fields)
{
    return ActorCommands.Line(command, fields);
}

std::string ParseCommand(const std::string& line, ActorCommand* command, std::vector<std::string>* fields)
{
    return ActorCommands.Parse(line, command, fields);
}
