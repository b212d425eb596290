// serial::OpenFile on a small tree of files, pipes, links and shared
// folders in a temporary folder. The cases where another user owns a link
// or a file need root (to give them away) and are skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/safe_file.h"

namespace {

using velmo::serial::OpenFile;
using velmo::serial::OpenedFile;
using velmo::serial::FileWant;

// The expected texts in the table below spell this uid out as 65534, so a change here needs the
// same change there.
constexpr uid_t kOther = 65534;  // nobody

// One row of the table. The path is appended to root_, and the rows with needs_root name entries
// that SetUpTestSuite makes only when it runs as root.
struct Case {
  const char* name;
  const char* path;  // below the tree's root
  FileWant want;
  const char* error;  // nullptr: opened; else a part of the failure's text
  bool needs_root;
};

class SafeFileTest : public ::testing::TestWithParam<Case> {
 protected:
  // Runs once for the whole suite, so all rows share one tree, and what one row creates or appends
  // stays for the next. The rows therefore check the kind of file they get and never its content.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/velmo-safe-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(tmpl, real), nullptr);
    // The resolved path is kept because each failure text must begin with it. The device row also
    // relies on its depth: from /tmp/x, "../../dev/null" climbs two levels and ends at /dev/null.
    root_ = real;
    const bool root = ::geteuid() == 0;
    // The modes are set by chmod because the umask would cut them down in mkdir. Mode 1777 means
    // writable by all with the sticky bit, 777 the same without it. Link targets are relative to
    // the link's own folder, hence "../private/file" from shared. The hard link
    // private/second-name gives shared/two-names a link count of two, which its row needs.
    Run("mkdir private shared ours open && chmod 1777 shared ours && chmod 777 open && "
        "echo text > private/file && mkfifo private/fifo shared/fifo && mkdir private/dir && "
        "ln -s file private/link && ln -s ../private/file shared/own-link && "
        "echo text > shared/own-file && echo text > shared/two-names && "
        "ln shared/two-names private/second-name && ln -s new-file private/to-new");
    // A socket, as a planted one would be.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/private/socket", root_.c_str());
    // The bind is what creates the socket's entry in the folder, and the entry stays after the
    // descriptor is closed.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
    // Only root may give files away. Without it the entries below are not made, and the rows that
    // need them are skipped.
    if (!root) return;
    // Another user's links and files, in a shared folder, in a folder of
    // that user's own, and in a folder anyone may write to without the
    // sticky bit.
    Run("ln -s ../private/file shared/other-link && "
        "ln -s ../private shared/other-folder && echo text > shared/other-file && "
        "ln -s ../private/file ours/other-link && ln -s ../private/file open/other-link");
    // lchown changes the link itself. A plain chown would follow it and give away private/file or
    // the private folder, which must stay ours for the other rows.
    for (const char* p : {"shared/other-link", "shared/other-folder",
                          "shared/other-file", "ours/other-link", "open/other-link"})
      ASSERT_EQ(::lchown((root_ + "/" + p).c_str(), kOther, kOther), 0) << p;
    // From here on the folder and the link in it have the same owner, which is the one thing that
    // sets ours/other-link apart from shared/other-link.
    ASSERT_EQ(::chown((root_ + "/ours").c_str(), kOther, kOther), 0);
  }
  // Run enters root_ first, so the command steps out to / before it removes the tree.
  static void TearDownTestSuite() { Run("cd / && rm -rf " + root_); }

  // Each command starts in root_, and since the parts are joined by &&, the first one that fails
  // stops the rest and gives the nonzero status checked here.
  static void Run(const std::string& command) {
    ASSERT_EQ(std::system(("cd " + root_ + " && " + command).c_str()), 0) << command;
  }

  static std::string root_;
};

std::string SafeFileTest::root_;

TEST_P(SafeFileTest, OpensOnlyWhatIsSafe) {
  const Case& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  ::alarm(10);  // a blocking open would hang here: the alarm ends the test
  const std::string path = root_ + "/" + c.path;
  const OpenedFile o = OpenFile(path, c.want);
  ::alarm(0);
  // A row without an error text must yield a descriptor. It is checked with fstat, which tells
  // what was really opened, whatever the path names by then.
  if (c.error == nullptr) {
    ASSERT_GE(o.fd, 0) << o.why;
    struct stat st {};
    ASSERT_EQ(::fstat(o.fd, &st), 0);
    EXPECT_TRUE(c.want == FileWant::kFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    // One written byte shows that the descriptor is open for writing and not merely valid.
    if (c.want == FileWant::kAppend) {
      EXPECT_EQ(::write(o.fd, "x", 1), 1);
    }
    ::close(o.fd);
    return;
  }
  // A refusal has four marks: no descriptor, a nonzero error, the row's text somewhere in the
  // reason, and the path at its start.
  EXPECT_EQ(o.fd, -1);
  EXPECT_NE(o.error, 0);
  EXPECT_NE(o.why.find(c.error), std::string::npos) << o.why;
  // rfind from position 0 can match only at the very start, so this is a "begins with" test.
  EXPECT_EQ(o.why.rfind(root_, 0), 0u) << "names the path: " << o.why;
}

// The rows with another user's link differ in one respect each: the one in shared is refused, the
// one in ours passes because the folder has the same owner, and the one in open passes because the
// sticky bit is missing.
INSTANTIATE_TEST_SUITE_P(
    Tree, SafeFileTest,
    ::testing::Values(
        Case{"ARegularFile", "private/file", FileWant::kRead, nullptr, false},
        Case{"AppendedTo", "private/file", FileWant::kAppend, nullptr, false},
        Case{"ANewFileIsMade", "private/brand-new", FileWant::kAppend, nullptr, false},
        Case{"AMissingFileIsNotRead", "private/missing", FileWant::kRead,
             "No such file", false},
        Case{"AFolderOnTheWayMustBeOne", "private/file/x", FileWant::kRead,
             "Not a directory", false},
        Case{"DotsAreWalked", "private/dir/../file", FileWant::kRead, nullptr, false},
        Case{"ANamedPipeIsNeverOpened", "private/fifo", FileWant::kAppend,
             "a named pipe, not a regular file", false},
        Case{"NorReadFrom", "shared/fifo", FileWant::kRead, "a named pipe", false},
        Case{"ASocket", "private/socket", FileWant::kAppend, "a socket", false},
        Case{"AFolderIsNoFile", "private/dir", FileWant::kAppend, "a folder", false},
        Case{"ADeviceIsNoFile", "../../dev/null", FileWant::kAppend,
             "a character device", false},
        Case{"AFolderWhereOneIsWanted", "private/dir/", FileWant::kFolder, nullptr, false},
        Case{"AFileWhereAFolderIsWanted", "private/file", FileWant::kFolder,
             "Not a directory", false},
        Case{"ALinkInAPrivateFolder", "private/link", FileWant::kAppend, nullptr, false},
        Case{"ADanglingLinkOfOurOwnMakesItsTarget", "private/to-new", FileWant::kAppend,
             nullptr, false},
        Case{"OurOwnLinkInASharedFolder", "shared/own-link", FileWant::kRead, nullptr, false},
        Case{"OurOwnFileInASharedFolder", "shared/own-file", FileWant::kAppend, nullptr,
             false},
        Case{"AFileWithASecondNameInASharedFolder", "shared/two-names", FileWant::kAppend,
             "hard links", false},
        Case{"AnotherUsersLinkInASharedFolder", "shared/other-link", FileWant::kAppend,
             "a link that uid 65534 made in", true},
        Case{"IsNotReadThroughEither", "shared/other-link", FileWant::kRead,
             "a folder every user may write to", true},
        Case{"NorFollowedOnTheWay", "shared/other-folder/file", FileWant::kRead,
             "shared/other-folder: a link that uid 65534", true},
        Case{"AnotherUsersFileInASharedFolderIsNotWritten", "shared/other-file",
             FileWant::kAppend, "a file of uid 65534", true},
        Case{"ButRead", "shared/other-file", FileWant::kRead, nullptr, true},
        Case{"TheFolderOwnersLink", "ours/other-link", FileWant::kAppend, nullptr, true},
        Case{"ALinkInAFolderWithoutTheStickyBit", "open/other-link", FileWant::kAppend,
             nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Append mode creates a missing file, as the brand-new row shows, so a link followed by mistake
// would leave a new file at its target. This test looks for that file as well as for the refusal.
TEST(SafeFile, NoMissingTargetIsMadeThroughAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  char tmpl[] = "/tmp/velmo-safe-file-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // mkdtemp makes a folder that only its owner can enter. It has to be writable by all and sticky
  // to count as shared.
  ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
  const std::string link = root + "/report.jsonl";
  const std::string target = root + "/victim";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
  const OpenedFile o = OpenFile(link, FileWant::kAppend);
  EXPECT_EQ(o.fd, -1);
  // The target did not exist when the link was made, so access must still fail after the refused
  // open.
  EXPECT_NE(::access(target.c_str(), F_OK), 0) << "target made through the link";
  ::unlink(link.c_str());
  ::rmdir(root.c_str());
}

}  // namespace
