// The PIN source on the command line and the PIN file's refusals: its
// mode, its owner, a link in its place, a bad line by its number; each
// refusal a line that names the problem and never a PIN.
#include "cli/pin_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace {

using velmo::cli::CliOptions;
using velmo::config::sim::PinSource;

// Gives each test a fresh directory under /tmp and removes it again, so modes and links can be set
// without touching other files.
class PinFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so the pattern must be a writable array and
    // not a literal.
    char pattern[] = "/tmp/velmo-pin-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir takes only an empty directory, so the entries go first. unlink removes a link itself
    // and not what it points to.
    for (const std::string& f : made_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    { std::ofstream(path) << text; }
    // Set after writing for two reasons: the umask does not cut a mode given to chmod, so 0602
    // stays 0602, and a file already at 0400 could not be opened for writing by an ordinary owner.
    chmod(path.c_str(), mode);
    made_.push_back(path);
    return path;
  }
  std::string Link(const std::string& name, const std::string& to) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(symlink(to.c_str(), path.c_str()), 0);
    made_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(PinFile, OnlyTheOwnersPrivateRegularFileIsRead) {
  const std::string good = Write("good", "89490200001122334455 7391\n", 0600);
  PinSource pins;
  std::string error;
  ASSERT_TRUE(velmo::cli::LoadPinFile(good, &pins, &error)) << error;
  EXPECT_TRUE(pins.For("89490200001122334455")->Equals("7391", 4));
  // Read-only for the owner is private enough, and a PIN may stand on its line without an ICCID.
  EXPECT_TRUE(velmo::cli::LoadPinFile(Write("readonly", "7391\n", 0400), &pins, &error));

  const struct {
    std::string path;
    const char* said;
  } cases[] = {
      {Write("others", "7391\n", 0644), "can be read or changed by others than you (mode 0644)"},
      {Write("group", "7391\n", 0640), "(mode 0640); make it yours alone: chmod 600"},
      {Write("writable", "7391\n", 0602), "(mode 0602)"},
      {Link("link", good), "is a symbolic link; name the file itself"},
      {dir_, "is not a regular file"},
      {dir_ + "/missing", "cannot open it: No such file or directory"},
      {Write("bad", "# batch\n89490200001122334455 7391\n8949 4820\n", 0600),
       "line 3: the ICCID is not 18 to 20 digits"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(velmo::cli::LoadPinFile(c.path, &pins, &why)) << c.path;
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    // The PINs written above are these two, so finding neither shows that the message repeats none
    // of them.
    EXPECT_EQ(why.find("7391"), std::string::npos) << why;
    EXPECT_EQ(why.find("4820"), std::string::npos) << why;
  }
  // Another user's file (where there is one to point at: root's own).
  std::string why;
  // Run as root, the file would be the caller's own and the owner check could not refuse it.
  if (geteuid() != 0) {
    EXPECT_FALSE(velmo::cli::LoadPinFile("/etc/hostname", &pins, &why));
    EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
  }
}

TEST_F(PinFile, LoadPinsNamesTheOptionAndTheFile) {
  CliOptions o;
  std::string error;
  EXPECT_TRUE(velmo::cli::LoadPins(&o, &error));  // nothing asked for
  EXPECT_EQ(o.pins, nullptr);
  o.pin_file = Write("open", "7391\n", 0644);
  EXPECT_FALSE(velmo::cli::LoadPins(&o, &error));
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(error.rfind("--pin-file " + o.pin_file + ": ", 0), 0u) << error;
  EXPECT_EQ(o.pins, nullptr);
  o.pin_file = Write("closed", "7391\n", 0600);
  EXPECT_TRUE(velmo::cli::LoadPins(&o, &error)) << error;
  ASSERT_NE(o.pins, nullptr);
}

// No file named pins is made here: parsing must accept the name without opening it, and reading is
// left to LoadPins.
TEST(PinOptions, SourcesAndTheirRules) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // "" when accepted
  } cases[] = {
      {{"--pin-file", "pins"}, ""},
      {{"--ask-pin", "--disable-pin"}, ""},
      {{"--all", "--pin-file", "pins", "--disable-pin", "--check"}, ""},
      {{"--watch", "--ask-pin"}, ""},
      {{"--disable-pin"}, "--disable-pin needs --pin-file or --ask-pin"},
      {{"--pin-file", "pins", "--ask-pin"}, "--pin-file and --ask-pin do not go together"},
      {{"--pin-file", ""}, "--pin-file needs a file name"},
      {{"--pin-file"}, "--pin-file needs a value"},
      {{"--inspect", "--pin-file", "pins"}, "--pin-file does not go with --inspect"},
      {{"--ask-pin=1234"}, "--ask-pin takes no value"},
  };
  for (const auto& c : cases) {
    CliOptions o;
    std::string error;
    const bool ok = velmo::cli::ParseCliOptions(c.args, false, &o, &error);
    EXPECT_EQ(ok, *c.error == '\0') << c.args[0] << ": " << error;
    if (!ok) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(PinOptions, AskPinRefusesAStandardInputThatIsNoTerminal) {
  const int saved = dup(STDIN_FILENO);
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  dup2(null, STDIN_FILENO);
  PinSource pins;
  std::string error;
  const bool ok = velmo::cli::AskPin(&pins, &error);
  // Standard input is put back before the checks, so a failed one cannot leave later tests reading
  // /dev/null.
  dup2(saved, STDIN_FILENO);
  close(null);
  close(saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "needs a terminal on standard input (give --pin-file for a batch)");
}

}  // namespace
