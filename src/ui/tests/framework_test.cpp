/*
 * Checks the small GUI framework and one piece of dialog geometry without opening a window. The
 * parser tests build dialog-init byte streams by hand, feed them to ParseDlgInit and compare the
 * records or the error text that come back. The message-map tests send command numbers through a
 * two-level target chain and read the handlers' log to see who ran. The remaining tests cover icon
 * placement, the application object and the wait-cursor count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/framework/dlg_init.h"
#include "ui/framework/win_app.h"
#include "ui/modem_config_dlg.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One record: control, message, then the text with its NUL.
Bytes Record(unsigned control, unsigned message, const std::string& text) {
  // Both 16-bit fields go low byte first: 1170 is 0x0492, so it is stored as 0x92, 0x04.
  Bytes b = {static_cast<unsigned char>(control), static_cast<unsigned char>(control >> 8),
             static_cast<unsigned char>(message), static_cast<unsigned char>(message >> 8)};
  // The length includes the NUL: " 2400" has 5 characters, so the field holds 6, stored as 06 00
  // 00 00.
  const unsigned n = static_cast<unsigned>(text.size() + 1);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(n >> (8 * i)));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A zero control number where the next record would start ends the list, so these two bytes alone
// are a valid empty list.
const Bytes kEnd = {0, 0};

TEST(DlgInit, ReadsTheRateListRecordsInOrder) {
  const Bytes data = Cat({Record(1170, 0x0403, " 2400"), Record(1170, 0x0403, " 4800"),
                          Record(1170, 0x0403, " 9600"), kEnd});
  std::vector<fw::DlgInitRecord> records;
  std::string error;
  ASSERT_TRUE(fw::ParseDlgInit(data.data(), data.size(), &records, &error)) << error;
  ASSERT_EQ(records.size(), 3u);
  const char* texts[] = {" 2400", " 4800", " 9600"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].control, 1170);
    // The input spells the number out as 0x0403, so this also pins the constant's value.
    EXPECT_EQ(records[i].message, fw::kDlgInitComboAdd);
    EXPECT_EQ(records[i].text, texts[i]);
  }
}

TEST(DlgInit, AcceptsListBoxRecordsAndAnEmptyList) {
  std::vector<fw::DlgInitRecord> records;
  std::string error;
  const Bytes list = Cat({Record(7, 0x0401, "a"), kEnd});
  ASSERT_TRUE(fw::ParseDlgInit(list.data(), list.size(), &records, &error));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, fw::kDlgInitListAdd);
  // records still holds the list-box entry here, so the check below also proves that a successful
  // parse replaces old contents.
  ASSERT_TRUE(fw::ParseDlgInit(kEnd.data(), kEnd.size(), &records, &error));
  EXPECT_TRUE(records.empty());
}

TEST(DlgInit, RejectsMalformedDataAndSaysWhy) {
  const Bytes good = Record(1170, 0x0403, " 2400");
  Bytes noNul = good;
  noNul[noNul.size() - 1] = 'x';
  Bytes longer = good;
  // Byte 4 is the low byte of the length. The field now claims 60 bytes, while only 6 of text and
  // 2 of end mark follow.
  longer[4] = 60;  // claims more text than there is
  const struct {
    const char* name;
    Bytes data;
    const char* says;
  } cases[] = {
      {"empty", {}, "no end mark"},
      {"no end mark", good, "no end mark"},
      {"header cut short", Cat({good, {0x92, 0x04, 0x03}}), "cut short"},
      {"text past the end", Cat({longer, kEnd}), "past the end"},
      {"text without NUL", Cat({noNul, kEnd}), "NUL"},
      {"Win32 message number", Cat({Record(1170, 0x0143, " 2400"), kEnd}), "neither"},
  };
  for (const auto& c : cases) {
    // Starts with a leftover record so that a failed parse must be seen to empty the output.
    std::vector<fw::DlgInitRecord> records = {{1, 1, "stale"}};
    std::string error;
    EXPECT_FALSE(fw::ParseDlgInit(c.data.data(), c.data.size(), &records, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(records.empty()) << c.name;
  }
}

// The expected values fit (size - icon + 1) / 2 on each axis: 33 wide gives 2 / 2 = 1, and 0 wide
// gives -31 / 2 = -15, where rounding down would give -16.
TEST(MinimisedIcon, IsCentredRoundingTheOddPixelAndTruncatingTowardZero) {
  const struct {
    RECT client;
    int cx, cy;
    LONG x, y;
  } cases[] = {
      {{0, 0, 32, 32}, 32, 32, 0, 0},
      {{0, 0, 33, 32}, 32, 32, 1, 0},
      {{0, 0, 0, 0}, 32, 32, -15, -15},
      {{10, 20, 74, 52}, 32, 32, 16, 0},  // only the size counts
      {{0, 0, 160, 27}, 16, 16, 72, 6},
  };
  for (const auto& c : cases) {
    const POINT p = CModemConfigDlg::MinimisedIconOrigin(c.client, c.cx, c.cy);
    EXPECT_EQ(p.x, c.x) << c.client.right - c.client.left;
    EXPECT_EQ(p.y, c.y) << c.client.bottom - c.client.top;
  }
}

// Message maps: a derived table overrides its base's entry for the same
// command and falls back to the base for the rest.
class CBaseTarget : public fw::CCmdTarget {
 public:
  std::vector<std::string> calls;
  const fw::MessageMap* GetMessageMap() const override { return BaseMap(); }
  void OnA() { calls.push_back("base A"); }
  void OnB() { calls.push_back("base B"); }

 protected:
  // Kept apart from the virtual GetMessageMap so that a derived class can name this table as its
  // parent; the virtual call would return the derived table itself.
  static const fw::MessageMap* BaseMap() {
    static const fw::MessageEntry entries[] = {
        fw::OnCommand(100, &CBaseTarget::OnA),
        fw::OnCommand(101, &CBaseTarget::OnB),
    };
    // The null parent ends the chain, and the last number must match the entries above.
    static const fw::MessageMap map{nullptr, entries, 2};
    return &map;
  }
};

class CDerivedTarget : public CBaseTarget {
 public:
  const fw::MessageMap* GetMessageMap() const override {
    static const fw::MessageEntry entries[] = {
        fw::OnCommand(101, &CDerivedTarget::OnOwnB),
    };
    // The link to BaseMap() is what lets command 100 reach OnA, since this table lists only 101.
    static const fw::MessageMap map{BaseMap(), entries, 1};
    return &map;
  }
  void OnOwnB() { calls.push_back("derived B"); }
};

TEST(MessageMap, DerivedEntriesWinAndTheBaseHandlesTheRest) {
  CDerivedTarget t;
  EXPECT_TRUE(t.OnCmdMsg(101));
  EXPECT_TRUE(t.OnCmdMsg(100));
  EXPECT_FALSE(t.OnCmdMsg(102));
  // One log entry per handled command: 101 stopped at the derived table without also running OnB,
  // and 102 ran nothing.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"derived B", "base A"}));
}

TEST(MessageMap, TheApplicationOwnsTheOnlyHelpEntry) {
  // The application object of the program is not linked here; a plain
  // framework application has no handler of its own for ID_HELP.
  fw::CWinApp app;
  // Constructing the object is enough to make it the current application.
  EXPECT_EQ(fw::AfxGetApp(), &app);
  EXPECT_FALSE(app.OnCmdMsg(fw::ID_HELP));
}

TEST(WaitCursor, CountsNestingAndNeverGoesBelowZero) {
  fw::CWinApp app;
  app.DoWaitCursor(1);
  app.DoWaitCursor(1);
  EXPECT_EQ(app.WaitCursorCount(), 2);
  app.DoWaitCursor(0);  // shows it again, changes nothing
  EXPECT_EQ(app.WaitCursorCount(), 2);
  app.DoWaitCursor(-1);
  app.DoWaitCursor(-1);
  // One call more than the two that raised the count.
  app.DoWaitCursor(-1);
  EXPECT_EQ(app.WaitCursorCount(), 0);
  // Had the count slipped to -1 above, this would bring it to 0 instead of 1.
  app.DoWaitCursor(1);
  EXPECT_EQ(app.WaitCursorCount(), 1);
}

}  // namespace
