#pragma once

#include "Commands.h"
#include "CommandOrigin.h"

// A command as it went to the module: what it asked, its text with where the
// password stands in it (so that whoever shows or keeps it masks the
// password without searching for it), and where it came from.
struct SentCommand : protocol::CommandText
{
    protocol::Command command;
    CommandOrigin origin = CommandOrigin::Window;
};
