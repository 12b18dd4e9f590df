#pragma once

#include <cstddef>
#include <string>

// A command as it went to the module, and where its password stands in it, so
// that whoever shows or keeps it masks the password without searching for it.
struct SentCommand
{
    std::string text;
    std::size_t passwordOffset = 0;
    std::size_t passwordLength = 0;
    bool fromPolling = false; // the polling timer sent it
};
