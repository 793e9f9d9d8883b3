// Commands between two of our processes, one a line: a word, then its fields, each
// after a tab. A protocol names its commands once, in a table of forms, and both of
// its sides write and read them through that table; docs/actors.md lists the
// protocols of this tree.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "text.h"

// One command of a protocol.
template <typename Command>
struct CommandForm {
    Command command;
    const char* word;
    // After the word; the last `optional` of them may be left out.
    size_t fields;
    // The first word of the answer; null for none.
    const char* reply;
    size_t optional;
};

// Empty when a command of `word` may have `given` fields; else what is wrong, naming `line`.
std::string FieldCountFault(const std::string& line, const char* word, size_t fields, size_t optional, size_t given);
// What is wrong with `line`, whose first word `word` names no command.
std::string UnknownCommandFault(const std::string& line, const std::string& word);
// `word`, then each field after a tab.
std::string JoinCommand(const char* word, const std::vector<std::string>& fields);

// The commands of one protocol, over its table of forms.
template <typename Command>
class CommandSet {
public:
    template <size_t Count>
    constexpr explicit CommandSet(const CommandForm<Command> (&forms)[Count]) : forms_(forms), count_(Count)
    {
    }

    const CommandForm<Command>& FormOf(Command command) const
    {
        for (size_t i = 0; i < count_; ++i) {
            if (forms_[i].command == command) return forms_[i];
        }
        return forms_[0];
    }

    // The line for `command`; its fields must be as many as the form allows.
    std::string Line(Command command, const std::vector<std::string>& fields = {}) const
    {
        return JoinCommand(FormOf(command).word, fields);
    }

    // Reads a command line into `command` and its `fields`: empty on success, else
    // what is wrong with it, naming the line.
    std::string Parse(const std::string& line, Command* command, std::vector<std::string>* fields) const
    {
        const std::vector<std::string> words = SplitFields(line);
        for (size_t i = 0; i < count_; ++i) {
            const CommandForm<Command>& form = forms_[i];
            if (words[0] != form.word) continue;
            const std::string fault = FieldCountFault(line, form.word, form.fields, form.optional, words.size() - 1);
            if (!fault.empty()) return fault;
            *command = form.command;
            fields->assign(words.begin() + 1, words.end());
            return std::string();
        }
        return UnknownCommandFault(line, words[0]);
    }

private:
    const CommandForm<Command>* forms_;
    size_t count_;
};
