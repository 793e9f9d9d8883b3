#include "actor_protocol.h"

#include "console_text.h"
#include "text.h"

namespace {

const ActorCommandForm Forms[] = {
    {ActorCommand::Create, "create", 1, "created"},     {ActorCommand::Share, "share", 6, "shared"},
    {ActorCommand::Destroy, "destroy", 0, "destroyed"}, {ActorCommand::Flood, "flood", 2, "flooding"},
    {ActorCommand::Stop, "stop", 0, "stopped"},         {ActorCommand::Listen, "listen", 1, "listening"},
    {ActorCommand::Leave, "leave", 0, "left"},          {ActorCommand::Exit, "exit", 0, nullptr},
};

}

const char* const AtLine = "at";
const char* const RefusedLine = "refused";
const char* const SlowLine = "slow";
const char* const TookLinePrefix = "took";

std::string TookLine(const char* call, DWORD ms)
{
    return std::string(TookLinePrefix) + "\t" + call + "\t" + std::to_string(ms);
}
const char* const HeardLinePrefix = "heard";
const char* const HeardShared = "shared";
const char* const HeardUnshared = "unshared";

const ActorCommandForm& FormOf(ActorCommand command)
{
    for (const ActorCommandForm& form : Forms) {
        if (form.command == command) return form;
    }
    return Forms[0];
}

std::string CommandLine(ActorCommand command, const std::vector<std::string>& fields)
{
    std::string line = FormOf(command).word;
    for (const std::string& field : fields) line += "\t" + field;
    return line;
}

std::string ParseCommand(const std::string& line, ActorCommand* command, std::vector<std::string>* fields)
{
    std::vector<std::string> words = SplitFields(line);
    for (const ActorCommandForm& form : Forms) {
        if (words[0] != form.word) continue;
        if (words.size() - 1 != form.fields)
            return "\"" + words[0] + "\" takes " + Counted(form.fields, "field") + ", not " +
                   std::to_string(words.size() - 1) + ": \"" + line + "\"";
        *command = form.command;
        fields->assign(words.begin() + 1, words.end());
        return std::string();
    }
    return "unknown command \"" + words[0] + "\" in \"" + line + "\"";
}
