#pragma once

#include <cstddef>
#include <string>

// Files the program takes on trust: a password kept in a file of its own
// (the module's, handed to the service as a credential, or a broker's), and
// the certificate authority that says which broker is believed. Another
// user who could change such a file, or point its name elsewhere, could
// read the password or stand in for the broker, so a file is taken only as
// the audit log takes its folder: it belongs to this user or to root, and
// neither its group nor others may write it. A symbolic link under the name
// is refused (one to /etc/shadow would hand its first line to the first
// client), but in $CREDENTIALS_DIRECTORY, where the service manager hands
// over credentials as links or mounts of its own. What is checked is the
// file as opened, so it cannot be swapped between the check and the read.
namespace session {

enum class FileTrust {
    // A password: others may not read it either.
    Secret,
    // A certificate authority: anyone may read it.
    OthersMayRead,
};

struct SecretFileRead
{
    std::string secret;
    // Why the file was refused, naming it; empty when the secret was read.
    std::string error;

    bool ok() const { return error.empty(); }
};

// The longest first line taken; a longer one is no password but the wrong file.
inline constexpr std::size_t kMostSecretBytes = 4096;

// Empty when the file at path may be trusted as the kind says; else why
// not, in a few words: it cannot be opened, it is a symbolic link (outside
// $CREDENTIALS_DIRECTORY), no regular file (a folder, a FIFO: neither is
// ever waited on), another user's, writable by its group or others, or, for
// a secret, readable by others. The secret is never among the words.
std::string trustedFileProblem(const std::string &path, FileTrust trust);

// Reads the first line of the file at path, without its line end ("\n" or
// "\r\n"; a last line may have none); an empty file is an empty secret.
// Refuses, with the reason, a file trustedFileProblem refuses as a secret,
// or whose first line is longer than kMostSecretBytes.
SecretFileRead readSecretFile(const std::string &path);

} // namespace session
