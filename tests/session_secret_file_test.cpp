// The password file: its first line is the secret; a file others may read,
// anything but a regular file, and a missing one are refused with a reason
// that names the file and never holds the secret. Real files in a scratch
// folder.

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

// LinkToFile writes the content to a second file and makes the tested path a symbolic link to it.
enum class Kind { File, Folder, Fifo, Missing, LinkToFile };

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
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer that
        // outlives the call. m_folder is set only after it succeeds and otherwise stays empty.
        std::string pattern = (fs::temp_directory_path() / "mirad-secret-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    // Removes a symbolic link itself without following it; the link's target lies in the same
    // folder and goes with it.
    void TearDown() override { fs::remove_all(m_folder); }

    // Makes the case's file as "password" and returns its path.
    std::string make(const SecretCase &row)
    {
        const fs::path path = m_folder / "password";
        switch (row.kind) {
        case Kind::File:
        case Kind::LinkToFile: {
            const fs::path target = row.kind == Kind::File ? path : m_folder / "target";
            // The temporary stream is closed at the end of this statement, so the content is on
            // file before the mode changes and before anything reads it. Binary mode keeps the
            // line ends as given.
            std::ofstream(target, std::ios::binary) << row.content;
            // Comes after writing because a mode such as 0400 would keep an ordinary user from
            // opening the file for output.
            EXPECT_EQ(::chmod(target.c_str(), row.mode), 0);
            if (row.kind == Kind::LinkToFile)
                fs::create_symlink(target, path);
            break;
        }
        case Kind::Folder:
            fs::create_directory(path);
            EXPECT_EQ(::chmod(path.c_str(), row.mode), 0);
            break;
        case Kind::Fifo:
            EXPECT_EQ(::mkfifo(path.c_str(), row.mode), 0);
            // The mode passed to mkfifo is reduced by the umask, so it is set again here to be
            // exact.
            EXPECT_EQ(::chmod(path.c_str(), row.mode), 0);
            break;
        case Kind::Missing:
            break;
        }
        return path.string();
    }

    fs::path m_folder;
};

using ReadsTheSecret = cases::Test<SecretCase, SecretFileTest>;

// Serves both tables below: rows without a refusal check the secret, the others check the full
// error text and that no secret comes back with it.
TEST_P(ReadsTheSecret, Case)
{
    const SecretCase &row = GetParam();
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

// Exactly as long as a first line may be. The LineTooLong row appends kSecret to pass the limit,
// and spells that limit out as 4096 in its message.
const std::string kLongest(session::kMostSecretBytes, 'x');

// Of the permissions, the read bit for others decides, which is 4 in the last octal digit: 0640
// ends in 0 and 0602 in 2, so both are taken. The length limit leaves out the line end, as
// LongestLine shows with a full-length line followed by a newline.
INSTANTIATE_TEST_SUITE_P(
    Taken, ReadsTheSecret,
    testing::Values(
        SecretCase{{"OwnerOnly"}, Kind::File, std::string(kSecret) + "\n", 0600, kSecret, ""},
        SecretCase{{"OwnerReadOnly"}, Kind::File, std::string(kSecret) + "\n", 0400, kSecret, ""},
        SecretCase{{"OwnerAndGroup"}, Kind::File, std::string(kSecret) + "\n", 0640, kSecret, ""},
        SecretCase{{"OthersMayWriteButNotRead"}, Kind::File, std::string(kSecret) + "\n", 0602, kSecret, ""},
        SecretCase{{"NoLineEnd"}, Kind::File, kSecret, 0600, kSecret, ""},
        SecretCase{{"CarriageReturnLineEnd"}, Kind::File, std::string(kSecret) + "\r\nsecond\r\n", 0600, kSecret, ""},
        SecretCase{{"OnlyTheFirstLine"}, Kind::File, "first\nsecond\n", 0600, "first", ""},
        SecretCase{{"BlanksKept"}, Kind::File, " pass word\t\n", 0600, " pass word\t", ""},
        SecretCase{{"NonAsciiBytesKept"}, Kind::File, "p\xc3\xa4ss\xff\n", 0600, "p\xc3\xa4ss\xff", ""},
        SecretCase{{"EmptyFile"}, Kind::File, "", 0600, "", ""},
        SecretCase{{"EmptyFirstLine"}, Kind::File, "\nsecond\n", 0600, "", ""},
        SecretCase{{"LongestLine"}, Kind::File, kLongest + "\nsecond", 0600, kLongest, ""},
        SecretCase{{"LongestLineWithoutLineEnd"}, Kind::File, kLongest, 0600, kLongest, ""},
        SecretCase{{"LinkToAPrivateFile"}, Kind::LinkToFile, std::string(kSecret) + "\n", 0600, kSecret, ""}),
    cases::byName);

// 0604 and 0644 both end in 4 and are refused. For a link it is the target's mode that counts. The
// Missing row expects the system's own wording for a file that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Refused, ReadsTheSecret,
    testing::Values(
        SecretCase{{"OthersMayRead"}, Kind::File, std::string(kSecret) + "\n", 0604, "",
                   "other users may read it; allow only its owner and group (chmod o-r)"},
        SecretCase{{"EveryoneMayRead"}, Kind::File, std::string(kSecret) + "\n", 0644, "",
                   "other users may read it; allow only its owner and group (chmod o-r)"},
        SecretCase{{"LinkToAFileOthersMayRead"}, Kind::LinkToFile, std::string(kSecret) + "\n", 0644, "",
                   "other users may read it; allow only its owner and group (chmod o-r)"},
        SecretCase{{"LineTooLong"}, Kind::File, kLongest + kSecret + "\n", 0600, "",
                   "its first line is longer than 4096 bytes"},
        SecretCase{{"Folder"}, Kind::Folder, "", 0700, "", "not a regular file"},
        // Opened without waiting for a writer that never comes.
        SecretCase{{"Fifo"}, Kind::Fifo, "", 0600, "", "not a regular file"},
        SecretCase{{"Missing"}, Kind::Missing, "", 0, "", "No such file or directory"}),
    cases::byName);

} // namespace
