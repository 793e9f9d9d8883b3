// The lines between a partner test and its actor process (partner_actor.cpp carries
// them out, Actor in partner_test_support.cpp sends them), defined once for both
// sides in the form of command_lines.h. docs/actors.md describes them, beside the
// checker's own.
#pragma once

#include "command_lines.h"

namespace partner_test {

enum class ActorCommand { Create, Share, Destroy, HoldLockAndExit, Churn, StopChurn, Exit };

inline constexpr CommandForm<ActorCommand> ActorForms[] = {
    {ActorCommand::Create, "create", 3, "created", 1},
    {ActorCommand::Share, "share", 7, "share-result", 0},
    {ActorCommand::Destroy, "destroy", 1, "destroy-result", 0},
    {ActorCommand::HoldLockAndExit, "hold-lock-and-exit", 1, "holding", 0},
    {ActorCommand::Churn, "churn", 2, "churned", 0},
    {ActorCommand::StopChurn, "stop-churn", 0, nullptr, 0},
    {ActorCommand::Exit, "exit", 0, nullptr, 0},
};
inline constexpr CommandSet<ActorCommand> ActorCommands(ActorForms);

// The answer to a line that is no command, or one the actor cannot carry out.
inline constexpr char UnknownCommandReply[] = "unknown-command";
// The answer to hold-lock-and-exit when the registry's objects would not open.
inline constexpr char HoldFailedReply[] = "hold-failed";
// The first fields of the lines the actor's partners write as they hear callbacks.
inline constexpr char HeardSharedLine[] = "shared";
inline constexpr char HeardUnsharedLine[] = "unshared";

}  // namespace partner_test
