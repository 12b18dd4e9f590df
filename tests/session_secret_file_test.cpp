// The password file: its first line is the secret; a file others may read,
// anything but a regular file, a missing one, one reached through a symbolic
// link (but in the service manager's credentials folder), another user's,
// and one its group or others may write are refused with a reason that
// names the file and never holds the secret. A CA file likewise, but others
// may read it. Real files in a scratch folder.

#include "NamedCases.h"
#include "SecretFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char *kSecret = "hunter2-Secret";
constexpr uid_t kNobody = 65534;

enum class Kind { File, Folder, Fifo, Missing, LinkToFile, OthersFile, Credential, LinkInCredentials, LinkOutOfCredentials };

struct SecretCase : cases::Named
{
    Kind kind;
    std::string content;
    // Applied with chmod once the file exists, to the target in the case of a link; Missing
    // ignores it.
    mode_t mode;
    // The secret read; or, when refusal is set, the reason the error gives.
    std::string secret;
    // Empty means the read must succeed. The choice rests on this field and not on secret, since
    // an empty file is a successful read of an empty secret.
    std::string refusal;
};

// A scratch folder of the test's own, gone afterwards.
class SecretFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "mirad-secret-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        TearDownCredentials();
        fs::remove_all(m_folder);
    }

    void TearDownCredentials()
    {
        if (m_hadCredentials)
            ::setenv("CREDENTIALS_DIRECTORY", m_credentialsWere.c_str(), 1);
        else
            ::unsetenv("CREDENTIALS_DIRECTORY");
    }

    // Makes the case's file as "password" and returns its path. A file of
    // another user is nobody's, which only root can make; the credentials
    // folder is one of the test's own, named as the service manager names it.
    std::string make(const SecretCase &row)
    {
        fs::path path = m_folder / "password";
        const fs::path credentials = m_folder / "credentials";
        if (const char *was = std::getenv("CREDENTIALS_DIRECTORY")) {
            m_hadCredentials = true;
            m_credentialsWere = was;
        }
        ::setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
        fs::create_directory(credentials);
        switch (row.kind) {
        case Kind::File:
        case Kind::OthersFile:
        case Kind::Credential:
        case Kind::LinkToFile:
        case Kind::LinkInCredentials:
        case Kind::LinkOutOfCredentials: {
            if (row.kind == Kind::Credential || row.kind == Kind::LinkInCredentials)
                path = credentials / "password";
            const bool link = row.kind == Kind::LinkToFile || row.kind == Kind::LinkInCredentials
                              || row.kind == Kind::LinkOutOfCredentials;
            const fs::path target = link ? m_folder / "target" : path;
            std::ofstream(target, std::ios::binary) << row.content;
            EXPECT_EQ(::chmod(target.c_str(), row.mode), 0);
            if (row.kind == Kind::OthersFile) {
                EXPECT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
            }
            if (link)
                fs::create_symlink(target, path);
            if (row.kind == Kind::LinkOutOfCredentials) {
                // Named through the credentials folder, but outside it.
                path = credentials / ".." / "password";
            }
            break;
        }
        case Kind::Folder:
            fs::create_directory(path);
            EXPECT_EQ(::chmod(path.c_str(), row.mode), 0);
            break;
        case Kind::Fifo:
            EXPECT_EQ(::mkfifo(path.c_str(), row.mode), 0);
            EXPECT_EQ(::chmod(path.c_str(), row.mode), 0);
            break;
        case Kind::Missing:
            break;
        }
        return path.string();
    }

    fs::path m_folder;
    bool m_hadCredentials = false;
    std::string m_credentialsWere;
};

// A file of another user can be made only as root.
bool skipsAsNotRoot(Kind kind)
{
    return kind == Kind::OthersFile && ::geteuid() != 0;
}

using ReadsTheSecret = cases::Test<SecretCase, SecretFileTest>;

TEST_P(ReadsTheSecret, Case)
{
    const SecretCase &row = GetParam();
    if (skipsAsNotRoot(row.kind))
        GTEST_SKIP() << "only root can give a file to another user";
    const std::string path = make(row);
    const session::SecretFileRead read = session::readSecretFile(path);

    if (row.refusal.empty()) {
        EXPECT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.secret, row.secret);
        return;
    }
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error, "password file " + path + ": " + row.refusal);
    EXPECT_TRUE(read.secret.empty());
    EXPECT_EQ(read.error.find(kSecret), std::string::npos);
}

// A CA file decides which broker is believed: anyone may read it, but only
// its owner write it, and its name is no symbolic link.
TEST_F(SecretFileTest, ACaFileIsReadByAnyoneButWrittenByItsOwnerAlone)
{
    const struct
    {
        Kind kind;
        mode_t mode;
        std::string refusal;
    } rows[] = {
        {Kind::File, 0644, ""},
        {Kind::File, 0444, ""},
        {Kind::Credential, 0644, ""},
        {Kind::File, 0664, "its group or other users may write it (mode 0664); allow only its owner (chmod go-w)"},
        {Kind::File, 0666, "its group or other users may write it (mode 0666); allow only its owner (chmod go-w)"},
        {Kind::LinkToFile, 0644, "a symbolic link; name the file itself"},
        {Kind::OthersFile, 0644, "it belongs to another user (uid 65534); it must be this user's or root's"},
        {Kind::Folder, 0755, "not a regular file"},
    };
    for (const auto &row : rows) {
        if (skipsAsNotRoot(row.kind))
            continue;
        const std::string path = make({{"ca"}, row.kind, "-----BEGIN CERTIFICATE-----\n", row.mode, "", ""});
        EXPECT_EQ(session::trustedFileProblem(path, session::FileTrust::OthersMayRead), row.refusal)
            << "mode " << std::oct << row.mode << " kind " << int(row.kind);
        for (const char *name : {"password", "target", "credentials/password"})
            fs::remove_all(m_folder / name);
    }
}

// Exactly as long as a first line may be. The LineTooLong row appends kSecret to pass the limit,
// and spells that limit out as 4096 in its message.
const std::string kLongest(session::kMostSecretBytes, 'x');

INSTANTIATE_TEST_SUITE_P(
    Taken, ReadsTheSecret,
    testing::Values(
        SecretCase{{"OwnerOnly"}, Kind::File, std::string(kSecret) + "\n", 0600, kSecret, ""},
        SecretCase{{"OwnerReadOnly"}, Kind::File, std::string(kSecret) + "\n", 0400, kSecret, ""},
        SecretCase{{"OwnerAndGroup"}, Kind::File, std::string(kSecret) + "\n", 0640, kSecret, ""},
        SecretCase{{"NoLineEnd"}, Kind::File, kSecret, 0600, kSecret, ""},
        SecretCase{{"CarriageReturnLineEnd"}, Kind::File, std::string(kSecret) + "\r\nsecond\r\n", 0600, kSecret, ""},
        SecretCase{{"OnlyTheFirstLine"}, Kind::File, "first\nsecond\n", 0600, "first", ""},
        SecretCase{{"BlanksKept"}, Kind::File, " pass word\t\n", 0600, " pass word\t", ""},
        SecretCase{{"NonAsciiBytesKept"}, Kind::File, "p\xc3\xa4ss\xff\n", 0600, "p\xc3\xa4ss\xff", ""},
        SecretCase{{"EmptyFile"}, Kind::File, "", 0600, "", ""},
        SecretCase{{"EmptyFirstLine"}, Kind::File, "\nsecond\n", 0600, "", ""},
        SecretCase{{"LongestLine"}, Kind::File, kLongest + "\nsecond", 0600, kLongest, ""},
        SecretCase{{"LongestLineWithoutLineEnd"}, Kind::File, kLongest, 0600, kLongest, ""},
        SecretCase{{"Credential"}, Kind::Credential, std::string(kSecret) + "\n", 0400, kSecret, ""},
        // The service manager may hand a credential over as a link.
        SecretCase{{"LinkInCredentials"}, Kind::LinkInCredentials, std::string(kSecret) + "\n", 0400, kSecret, ""}),
    cases::byName);

INSTANTIATE_TEST_SUITE_P(
    Refused, ReadsTheSecret,
    testing::Values(
        SecretCase{{"OthersMayRead"}, Kind::File, std::string(kSecret) + "\n", 0604, "",
                   "other users may read it; allow only its owner and group (chmod o-r)"},
        SecretCase{{"EveryoneMayRead"}, Kind::File, std::string(kSecret) + "\n", 0644, "",
                   "other users may read it; allow only its owner and group (chmod o-r)"},
        SecretCase{{"LinkToAPrivateFile"}, Kind::LinkToFile, std::string(kSecret) + "\n", 0600, "",
                   "a symbolic link; name the file itself"},
        SecretCase{{"LinkClimbingOutOfCredentials"}, Kind::LinkOutOfCredentials, std::string(kSecret) + "\n", 0600,
                   "", "a symbolic link; name the file itself"},
        SecretCase{{"OthersMayWriteButNotRead"}, Kind::File, std::string(kSecret) + "\n", 0602, "",
                   "its group or other users may write it (mode 0602); allow only its owner (chmod go-w)"},
        SecretCase{{"GroupMayWrite"}, Kind::File, std::string(kSecret) + "\n", 0660, "",
                   "its group or other users may write it (mode 0660); allow only its owner (chmod go-w)"},
        SecretCase{{"CredentialGroupMayWrite"}, Kind::Credential, std::string(kSecret) + "\n", 0620, "",
                   "its group or other users may write it (mode 0620); allow only its owner (chmod go-w)"},
        SecretCase{{"AnotherUsers"}, Kind::OthersFile, std::string(kSecret) + "\n", 0600, "",
                   "it belongs to another user (uid 65534); it must be this user's or root's"},
        SecretCase{{"LineTooLong"}, Kind::File, kLongest + kSecret + "\n", 0600, "",
                   "its first line is longer than 4096 bytes"},
        SecretCase{{"Folder"}, Kind::Folder, "", 0700, "", "not a regular file"},
        // Opened without waiting for a writer that never comes.
        SecretCase{{"Fifo"}, Kind::Fifo, "", 0600, "", "not a regular file"},
        SecretCase{{"Missing"}, Kind::Missing, "", 0, "", "No such file or directory"}),
    cases::byName);

} // namespace
