/*
 * Checks ParseProfile on text held in memory and LoadProfile on files in a temporary folder. The
 * parse tests pin the order of the settings, the set, query and expect strings made from the keys,
 * and the line, column and wording of refusals. The disk tests share a fixture that makes a new
 * folder before each test and removes it afterwards; they look at how an error names the file and
 * at what is refused besides bad text.
 */
#include "config/profile/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace velmo::config::profile {
namespace {

TEST(ProfileFile, WholeProfileInSendingOrder) {
  SettingsProfile p;
  ProfileFault fault;
  ASSERT_TRUE(ParseProfile(
      "framing = \"3,0\"\n"
      "rate = 4800\n"
      "[[extra]]\nset = \"AT+CRLP=61,61,48,6\"\nquery = \"AT+CRLP?\"\n"
      "expect = \"+CRLP: 61,61,48,6\"\n"
      "[[extra]]\nset = \"at^scfg=x\"\nquery = \"AT^SCFG?\"\nexpect = \"^SCFG: x\"\n",
      &p, &fault))
      << fault.why;
  // Keys given before [[extra]] in any order: the named ones first, in a
  // fixed order, then the vendor's in the file's.
  ProfileFault f2;
  SettingsProfile all;
  ASSERT_TRUE(ParseProfile("flow_control = \"2,2\"\nsingle_numbering = 4\nbearer = \"71,0,1\"\n"
                           "framing = \"3,0\"\n",
                           &all, &f2));
  // An ASSERT, because the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(all.settings.size(), 4u);
  // The text gives flow_control, single_numbering, bearer, framing; the list has to come out as
  // bearer, single_numbering, flow_control, framing.
  EXPECT_EQ(all.settings[0].set, "AT+CBST=71,0,1");
  EXPECT_EQ(all.settings[0].query, "AT+CBST?");
  EXPECT_EQ(all.settings[0].expect, "+CBST: 71,0,1");
  EXPECT_EQ(all.settings[1].set, "AT+CSNS=4");
  EXPECT_EQ(all.settings[2].set, "AT+IFC=2,2");
  EXPECT_EQ(all.settings[3].set, "AT+ICF=3,0");
  EXPECT_EQ(all.rate, 0u);

  // Back to the first profile: framing takes index 0, and the two tables are numbered from 1 among
  // themselves, so index 1 is "extra 1".
  EXPECT_EQ(p.rate, 4800u);
  ASSERT_EQ(p.settings.size(), 3u);
  EXPECT_EQ(p.settings[0].name, "framing");
  EXPECT_EQ(p.settings[1].name, "extra 1");
  EXPECT_EQ(p.settings[1].set, "AT+CRLP=61,61,48,6");
  EXPECT_EQ(p.settings[1].expect, "+CRLP: 61,61,48,6");
  EXPECT_TRUE(p.settings[1].profile_key.empty());
  EXPECT_EQ(p.settings[2].name, "extra 2");

  SettingsProfile empty;
  // A text without any key is a valid profile with no settings, not a refusal.
  EXPECT_TRUE(ParseProfile("# nothing but a comment\n", &empty, &fault));
  EXPECT_TRUE(empty.settings.empty());
}

// Each refusal names where the fault is: the line and column of the key or
// value at fault.
TEST(ProfileFile, RefusalsWithTheirPlace) {
  // 3 + 253 makes 256 characters, which has to be too long.
  const std::string long_command = "AT+" + std::string(253, 'X');
  const struct {
    const char* name;
    std::string text;
    // Both count from 1. For a bad value the column is where the value starts: "bearer = " takes 9
    // characters, so its value is at 10. Column 0 stands for any column above 0.
    int line, column;
    // A part of the wanted text; the empty one is found in every string, so that case pins only
    // the line.
    const char* says;
  } cases[] = {
      {"bad TOML", "rate = 9600\nbearer = \"71,0,1\n", 2, 0, ""},
      {"unknown key", "rate = 9600\n  baud = 2400\n", 2, 3, "unknown key \"baud\""},
      {"rate not a listed one", "rate = 115200\n", 1, 8, "rate must be"},
      {"rate as a string", "rate = \"9600\"\n", 1, 8, "rate must be"},
      {"bearer out of range", "bearer = \"71,9,1\"\n", 1, 10, "field 2 is out of range"},
      {"bearer fields missing", "bearer = \"71\"\n", 1, 10, "takes 3 numbers"},
      {"bearer not numbers", "bearer = \"a,0,1\"\n", 1, 10, "takes 3 numbers"},
      {"single numbering too high", "single_numbering = 8\n", 1, 20, "0 to 7"},
      {"single numbering negative", "single_numbering = -1\n", 1, 20, "0 to 7"},
      {"flow control three fields", "flow_control = \"2,2,2\"\n", 1, 16, "takes 2 numbers"},
      {"framing format 0", "framing = \"0,0\"\n", 1, 11, "field 1 is out of range"},
      {"extra without AT", "[[extra]]\nset = \"ATX1\"\nquery = \"+CRLP?\"\nexpect = \"x\"\n", 3, 9,
       "does not start with AT"},
      {"extra with a control character",
       "[[extra]]\nset = \"AT+X=1\\r\\nAT&W\"\nquery = \"AT+X?\"\nexpect = \"x\"\n", 2, 7,
       "control character"},
      {"extra too long",
       "[[extra]]\nset = \"" + long_command + "\"\nquery = \"AT+X?\"\nexpect = \"x\"\n", 2, 7,
       "longer than a modem's command line"},
      {"extra without expect", "[[extra]]\nset = \"AT+X=1\"\nquery = \"AT+X?\"\n", 1, 1,
       "extra needs expect"},
      {"extra with an unknown key",
       "[[extra]]\nset = \"AT+X=1\"\nquery = \"AT+X?\"\nexpect = \"x\"\nwait = 3\n", 5, 1,
       "unknown key \"wait\" in extra"},
      {"extra as a plain table", "[extra]\nset = \"AT+X=1\"\n", 1, 1, "[[extra]]"},
      {"expect empty", "[[extra]]\nset = \"AT+X=1\"\nquery = \"AT+X?\"\nexpect = \" \"\n", 4, 10,
       "is empty"},
  };
  for (const auto& c : cases) {
    SettingsProfile p;
    p.rate = 1234;  // left as it is on a refusal
    ProfileFault fault;
    EXPECT_FALSE(ParseProfile(c.text, &p, &fault)) << c.name;
    EXPECT_EQ(p.rate, 1234u) << c.name;
    EXPECT_EQ(fault.line, c.line) << c.name << ": " << fault.why;
    if (c.column) {
      EXPECT_EQ(fault.column, c.column) << c.name << ": " << fault.why;
    } else {
      EXPECT_GT(fault.column, 0) << c.name;
    }
    EXPECT_NE(fault.why.find(c.says), std::string::npos) << c.name << ": " << fault.why;
  }
}

class ProfileFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the six X, so this has to be a writable array.
    char dir[] = "/tmp/velmo-profile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so a test that makes a file by another name has to add
    // that name here.
    for (const char* name : {"/p.toml", "/fifo", "/link"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ProfileFileOnDisk, ErrorsNameTheFileAndPlace) {
  const std::string path = dir_ + "/p.toml";
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before LoadProfile opens it.
  std::ofstream(path) << "rate = 9600\nsingle_numbering = 12\n";
  SettingsProfile p;
  std::string error;
  EXPECT_FALSE(LoadProfile(path, &p, &error));
  // rfind from position 0 can match only at the start, so this asks for a prefix. The 12 is at
  // column 20: 16 letters of the key, then 3 for " = ".
  EXPECT_EQ(error.rfind(path + ":2:20: single_numbering", 0), 0u) << error;

  // Opening for output empties the file first, so nothing of the refused text is left.
  std::ofstream(path) << "rate = 2400\nbearer = \"71,0,1\"\n";
  ASSERT_TRUE(LoadProfile(path, &p, &error)) << error;
  EXPECT_EQ(p.rate, 2400u);

  EXPECT_FALSE(LoadProfile(dir_ + "/missing.toml", &p, &error));
  EXPECT_NE(error.find("missing.toml"), std::string::npos);
}

// A named pipe is refused at once instead of waited on; a folder too.
TEST_F(ProfileFileOnDisk, OnlyARegularFileIsRead) {
  const std::string fifo = dir_ + "/fifo";
  // Nobody opens the pipe for writing, so a reader that waited for one would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SettingsProfile p;
  std::string error;
  EXPECT_FALSE(LoadProfile(fifo, &p, &error));
  EXPECT_NE(error.find("pipe"), std::string::npos) << error;
  EXPECT_FALSE(LoadProfile(dir_, &p, &error));
}

}  // namespace
}  // namespace velmo::config::profile
