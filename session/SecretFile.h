#pragma once

#include <cstddef>
#include <string>

// A password kept in a file of its own (the module's, handed to the service
// as a credential, or a broker's): the file's first line, without its line
// end. The secret never goes into an error text, a log or the output.
namespace session {

struct SecretFileRead
{
    std::string secret;
    // Why the file was refused, naming it; empty when the secret was read.
    std::string error;

    bool ok() const { return error.empty(); }
};

// The longest first line taken; a longer one is no password but the wrong file.
inline constexpr std::size_t kMostSecretBytes = 4096;

// Reads the first line of the file at path, without its line end ("\n" or
// "\r\n"; a last line may have none); an empty file is an empty secret.
// Refuses, with the reason: a file that cannot be opened, that is not a
// regular file (a folder, a FIFO: neither is ever waited on), that others may
// read (mode o+r), or whose first line is longer than kMostSecretBytes. A
// symbolic link is followed, as a credentials folder may link to the file;
// what is checked is the file as opened, so it cannot be swapped between the
// check and the read.
SecretFileRead readSecretFile(const std::string &path);

} // namespace session
