// The check role: a child process of the checker that runs one check, or only
// loads the libraries, and answers on the checker's channel; and the parent's
// reading of its answer.
#pragma once

#include <windows.h>

#include <string>

#include "check_table.h"
#include "child_process.h"

// What the checker sends a check that runs for the whole run once the others are done.
extern const char* const FinishLine;
// What a check sends once it goes on only watching, disturbing no other check, so
// that the next may start beside it; and the line of its outcome.
extern const char* const AsideLine;
extern const char* const ResultLine;

// Runs one check and sends its outcome as OutcomeLine gives it.
int RunCheck(const CheckRow& check, const std::wstring& folder, const std::wstring& otherChecker);
// Loads both libraries and binds their exports; sends "loaded", with a message if one failed.
int RunLoad(const std::wstring& folder);

// "result <pass|fail|skipped> <marks> <detail>": marks are "platform" when the
// platform made the check stand aside, "<hung|crashed|slow>:<call>" when a call of
// the library did, else "-".
std::string OutcomeLine(const Outcome& outcome);
// The outcome a check's process sent.
Outcome ParseOutcomeLine(const std::string& line);
// Why a check's process, which ran for `boundMs`, sent no outcome: a crash, an end
// without one, or a hang, with the call it was in.
Outcome WithoutOutcome(ChildProcess& child, DWORD boundMs);
