#include "command_lines.h"

namespace {

std::string Fields(size_t count)
{
    return std::to_string(count) + (count == 1 ? " field" : " fields");
}

}

std::string FieldCountFault(const std::string& line, const char* word, size_t fields, size_t optional, size_t given)
{
    if (given + optional >= fields && given <= fields) return std::string();
    const std::string allowed =
        optional == 0 ? Fields(fields) : std::to_string(fields - optional) + " to " + Fields(fields);
    return "\"" + std::string(word) + "\" takes " + allowed + ", not " + std::to_string(given) + ": \"" + line + "\"";
}

std::string UnknownCommandFault(const std::string& line, const std::string& word)
{
    return "unknown command \"" + word + "\" in \"" + line + "\"";
}

std::string JoinCommand(const char* word, const std::vector<std::string>& fields)
{
    std::string line = word;
    for (const std::string& field : fields) line += "\t" + field;
    return line;
}
