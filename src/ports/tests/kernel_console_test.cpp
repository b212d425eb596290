/*
 * Checks how console names are picked out of the two texts the kernel offers, first by handing
 * text to each parser, then by having KernelConsoles read both from temporary files. Results are
 * sets, so the order of the names does not count.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "ports/kernel_console.h"

namespace {

using Names = std::set<std::string>;

// Only the first column of a line is a name; flags and device numbers are dropped. Entries with a
// slash or an escape byte yield nothing, so no odd text passes as a port name.
TEST(KernelConsole, NamesFromProcConsoles) {
  const struct {
    const char* what;
    std::string text;
    Names names;
  } cases[] = {
      {"a serial login console", "ttyS0                -W- (EC p a)    4:64\n", {"ttyS0"}},
      {"a virtual and a serial one",
       "tty0                 -WU (E  p  )    4:1\nttyS0                -W- (EC p a)    4:64\n",
       {"tty0", "ttyS0"}},
      {"a USB console, no newline at the end", "ttyUSB0              -W- (E  p  )  188:0",
       {"ttyUSB0"}},
      {"blank lines and padding", "\n   \n  hvc0   -W- (EC p  )  229:0\n", {"hvc0"}},
      {"empty", "", {}},
      {"nothing that is not a plain name", "../ttyS0 -W-\n/dev/ttyS1 -W-\ntty\x1bS2 -W-\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmo::ports::ConsoleNamesFromProcConsoles(c.text), c.names) << c.what;
}

TEST(KernelConsole, NamesFromTheActiveAttribute) {
  const struct {
    const char* what;
    std::string text;
    Names names;
  } cases[] = {
      {"one", "ttyS0\n", {"ttyS0"}},
      {"several", "tty0 ttyUSB0 ttyS1\n", {"tty0", "ttyUSB0", "ttyS1"}},
      {"empty", "\n", {}},
      {"nothing that is not a plain name", "../ttyS0 /dev/ttyS1 ttyS3\n", {"ttyS3"}},
  };
  // A bad entry does not spoil the rest: "../ttyS0 /dev/ttyS1 ttyS3" still gives ttyS3.
  for (const auto& c : cases) EXPECT_EQ(velmo::ports::ConsoleNamesFromActive(c.text), c.names) << c.what;
}

#ifndef _WIN32
TEST(KernelConsole, EitherFileNamesTheConsole) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/velmo-console-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string proc = std::string(dir) + "/consoles";
  const std::string active = std::string(dir) + "/active";
  auto write = [](const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  write(proc, "ttyS0                -W- (EC p a)    4:64\n");
  write(active, "tty0 ttyUSB1\n");
  // The result is the union of both files; below, a file that does not exist simply adds no names.
  EXPECT_EQ(velmo::ports::KernelConsoles({proc, active}), (Names{"tty0", "ttyS0", "ttyUSB1"}));
  EXPECT_EQ(velmo::ports::KernelConsoles({proc, std::string(dir) + "/missing"}), Names{"ttyS0"});
  EXPECT_EQ(velmo::ports::KernelConsoles({"", active}), (Names{"tty0", "ttyUSB1"}));
  EXPECT_EQ(velmo::ports::KernelConsoles({"", ""}), Names{});
  std::remove(proc.c_str());
  std::remove(active.c_str());
  ::rmdir(dir);
}
#endif

}  // namespace
