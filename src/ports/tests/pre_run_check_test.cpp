/*
 * Checks the decision made before a run opens a serial port: go on, go on with warnings, or
 * refuse. CheckBeforeTheRun learns about the system through the callbacks in PreRunSources, so the
 * tests feed it made-up ModemManager answers and port holders, then look at the verdict, the texts
 * and what became of the hold. The end of a hold shows in a bool that the fake sets in its
 * destructor. IsTerminalNode is tried apart, on a real pseudo-terminal and on paths that are no
 * terminal.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "ports/pre_run_check.h"

namespace {

using velmo::ports::ModemManagerAnswer;

// Tells the test when it ends: the run must keep it, or give it up when
// the run is refused.
class FakeHold : public velmo::ports::ModemManagerHold {
 public:
  // The flag is borrowed and written in the destructor, so it must outlive the hold.
  explicit FakeHold(bool* ended) : m_ended(ended) {}
  ~FakeHold() override { *m_ended = true; }

 private:
  bool* m_ended;
};

// One row of the table: `answer`, `found` and `force` go in, the rest is expected to come out. The
// first list in `found` has the holders seen with the port open, the second those that only may
// have it open.
struct Case {
  const char* what;
  velmo::ports::ModemManagerAnswer answer;
  velmo::ports::DeviceHolders found;
  bool force;
  bool go;
  std::vector<std::string> says;  // in the refusal, or else in the warnings
  bool keeps_hold;
};

const velmo::ports::PortHolder kMinicom{4242, "minicom"};
const velmo::ports::PortHolder kModemManager{812, "ModemManager"};

// With --force, what would refuse the run becomes a warning. Without it, kRefused or a holder seen
// with the port open stops the run, while kFailed, kNoAnswer and kNoList by themselves only warn.
// After kInhibited, ModemManager no longer counts as a holder, but minicom beside it still does.
TEST(CheckBeforeTheRun, HoldersRefuseOrWarn) {
  const Case cases[] = {
      {"nobody", velmo::ports::ModemManagerAnswer::kNotThere, {}, false, true, {}, false},
      {"not ModemManager's modem", velmo::ports::ModemManagerAnswer::kNotItsModem, {}, false, true, {}, false},
      {"ModemManager let go: its open port is no holder", velmo::ports::ModemManagerAnswer::kInhibited,
       {{kModemManager}, {}}, false, true, {}, true},
      {"ModemManager let go, as a may-be holder too", velmo::ports::ModemManagerAnswer::kInhibited,
       {{}, {kModemManager}}, false, true, {}, true},
      {"ModemManager would not", velmo::ports::ModemManagerAnswer::kRefused, {}, false, false,
       {"belongs to a modem that ModemManager manages", "`sudo`", "ID_MM_DEVICE_IGNORE"}, false},
      {"ModemManager would not, --force", velmo::ports::ModemManagerAnswer::kRefused, {}, true, true,
       {"ModemManager would not let go of the modem on /dev/ttyUSB0 for this user "
        "(org.freedesktop.DBus.Error.AccessDenied: no); going on as --force says"},
       false},
      {"ModemManager failed", velmo::ports::ModemManagerAnswer::kFailed, {}, false, true,
       {"could not be asked to let go of it (org.freedesktop.DBus.Error.AccessDenied: no); "
        "going on"},
       false},
      // Neither says the port is ModemManager's: the run goes on, and only
      // a holder seen with it open refuses it.
      {"ModemManager or the bus silent", velmo::ports::ModemManagerAnswer::kNoAnswer, {}, false, true,
       {"did not answer within a few seconds; going on as if it were not running"}, false},
      {"ModemManager would not list its modems", velmo::ports::ModemManagerAnswer::kNoList, {}, false,
       true,
       {"ModemManager would not say which modems it manages (org.freedesktop.DBus.Error."
        "AccessDenied: no); going on without asking it to let go of /dev/ttyUSB0"},
       false},
      {"not listed, and it holds the port", velmo::ports::ModemManagerAnswer::kNoList,
       {{kModemManager}, {}}, false, false, {"is held by PID 812 (ModemManager)"}, false},
      {"a terminal program has it", velmo::ports::ModemManagerAnswer::kNotThere, {{kMinicom}, {}}, false, false,
       {"/dev/ttyUSB0 is in use by another program: PID 4242 (minicom); close that program"},
       false},
      {"a terminal program has it, --force", velmo::ports::ModemManagerAnswer::kNotThere, {{kMinicom}, {}},
       true, true, {"/dev/ttyUSB0 is held by PID 4242 (minicom); going on as --force says"},
       false},
      {"ModemManager let go, another holder stays", velmo::ports::ModemManagerAnswer::kInhibited,
       {{kModemManager, kMinicom}, {}}, false, false, {"PID 4242 (minicom)"}, false},
      {"ModemManager holds it, not asked (not its modem)", velmo::ports::ModemManagerAnswer::kNotItsModem,
       {{kModemManager}, {}}, false, false, {"is held by PID 812 (ModemManager)"}, false},
      {"one that may hold it, unseen", velmo::ports::ModemManagerAnswer::kNotThere, {{}, {kModemManager}},
       false, true,
       {"/dev/ttyUSB0 may be in use by a program this user cannot look into; it may be held "
        "by PID 812 (ModemManager) (`sudo fuser -v /dev/ttyUSB0` shows it)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared ahead of `check`, which is therefore destroyed first: a hold kept in it still
    // writes to this flag at the end of the round.
    bool ended = false;
    velmo::ports::PreRunSources sources;
    sources.ask_modem_manager = [&](const std::string& device) {
      EXPECT_EQ(device, "/dev/ttyUSB0");
      velmo::ports::StepAside asked;
      asked.answer = c.answer;
      // No other answer brings a hold, so in those rows `ended` has nothing to set it.
      if (c.answer == velmo::ports::ModemManagerAnswer::kInhibited)
        asked.hold = std::make_unique<FakeHold>(&ended);
      if (c.answer == velmo::ports::ModemManagerAnswer::kRefused || c.answer == velmo::ports::ModemManagerAnswer::kFailed ||
          c.answer == velmo::ports::ModemManagerAnswer::kNoList)
        asked.error = "org.freedesktop.DBus.Error.AccessDenied: no";
      return asked;
    };
    sources.holders = [&](const std::string&) { return c.found; };
    sources.present = [] { return std::vector<velmo::ports::SerialPortInfo>{}; };
    // The port need not exist on the test machine; without this answer the check would not look at
    // it.
    sources.is_terminal = [](const std::string&) { return true; };
    velmo::ports::PreRunCheck check = velmo::ports::CheckBeforeTheRun("/dev/ttyUSB0", c.force, sources);
    EXPECT_EQ(check.go, c.go);
    // The refusal text is empty exactly when the run may go on.
    EXPECT_EQ(check.go, check.refusal.empty()) << check.refusal;
    // Refusal and warnings are searched as one text. When `go` is true the refusal must be empty,
    // so the expected words can then come only from a warning.
    std::string text = check.refusal;
    for (const std::string& w : check.warnings) text += w + "\n";
    for (const std::string& s : c.says) {
      EXPECT_NE(text.find(s), std::string::npos) << text;
    }
    // A row that expects no words demands silence, so a stray warning fails it.
    if (c.says.empty()) {
      EXPECT_EQ(text, "");
    }
    EXPECT_EQ(check.modem_manager != nullptr, c.keeps_hold);
    // Read while `check` is still alive, so true means the hold was given up during the check. In
    // "another holder stays" the answer is kInhibited and nothing is kept, so it must be true;
    // with a kept hold, or none made, it must be false.
    EXPECT_EQ(ended, c.answer == velmo::ports::ModemManagerAnswer::kInhibited && !c.keeps_hold);
  }
}

// A file or a device that is no terminal is not looked at: its open says
// what it is.
TEST(CheckBeforeTheRun, OnlyTerminalsAreLookedAt) {
  velmo::ports::PreRunSources sources;
  bool asked = false;
  sources.ask_modem_manager = [&](const std::string&) {
    asked = true;
    return velmo::ports::StepAside{};
  };
  // A seen holder would refuse an unforced run, so consulting this one would show in `go` as well
  // as in `asked`.
  sources.holders = [&](const std::string&) {
    asked = true;
    return velmo::ports::DeviceHolders{{kMinicom}, {}};
  };
  sources.is_terminal = [](const std::string& device) { return device != "/dev/null"; };
  const velmo::ports::PreRunCheck check = velmo::ports::CheckBeforeTheRun("/dev/null", false, sources);
  EXPECT_TRUE(check.go);
  EXPECT_TRUE(check.warnings.empty());
  EXPECT_FALSE(asked);
}

#ifndef _WIN32
TEST(CheckBeforeTheRun, TerminalNodes) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The master
  // stays open until the checks are done, since its other end lives only as long as it does.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  EXPECT_TRUE(velmo::ports::IsTerminalNode(::ptsname(master)));
  // Character devices that are no terminals, a directory, a regular file and a missing path must
  // each give false.
  for (const char* other : {"/dev/null", "/dev/zero", "/tmp", "/proc/self/status", "/nonexistent"})
    EXPECT_FALSE(velmo::ports::IsTerminalNode(other)) << other;
  ::close(master);
}
#endif

}  // namespace
