/*
 * Checks the summary text: a table with a line per port, and a tally of how the ports ended. The
 * rows are plain values filled in by each test and handed straight to the formatting functions, so
 * no port or modem takes part. Whole tables, or fragments with their spacing, are compared, which
 * fixes the column widths as well as the words. The columns for a check, a verification and a test
 * call depend on flags in the rows, and one row with the flag brings the column in for all.
 */
#include "workbench/summary.h"

#include <gtest/gtest.h>

namespace {

using namespace velmo::workbench;

// Fields not set here keep their defaults, which the table shows as "-" for the adapter and the
// rate and as "0.0 s" for the time.
PortRow Row(const std::string& port, PortVerdict v, const std::string& message = "") {
  PortRow r;
  r.port = port;
  r.verdict = v;
  r.message = message;
  return r;
}

// An advisory counts as configured, so a and b make 2. The interrupted part is added only once
// there is such a row, while "failed" is shown even at 0.
TEST(WorkbenchSummary, TallyCountsEachKind) {
  std::vector<PortRow> rows = {Row("a", PortVerdict::kConfigured),
                               Row("b", PortVerdict::kAdvisory),
                               Row("c", PortVerdict::kFailed)};
  EXPECT_EQ(TallyText(rows), "2 configured, 1 failed");
  rows.push_back(Row("d", PortVerdict::kInterrupted));
  EXPECT_EQ(TallyText(rows), "2 configured, 1 failed, 1 interrupted");
}

TEST(WorkbenchSummary, ColumnsLineUpByCharactersAndTheTextIsItsFirstLine) {
  PortRow ok = Row("/dev/ttyUSB10", PortVerdict::kConfigured,
                   "Настройка модема успешно завершена!");
  ok.adapter = "0403:6001 A1";
  ok.found_rate = 115200;
  // Times are shown in seconds with one decimal: 2140 ms becomes 2.1 s, and 13042 ms below becomes
  // 13.0 s.
  ok.ms = 2140;
  PortRow bad = Row("/dev/ttyUSB2", PortVerdict::kFailed,
                    "Ошибка выполнения команды ATS0=1.\nВозможная причина");
  bad.found_rate = 9600;
  bad.ms = 13042;
  const std::string table = FormatSummary({ok, bad});
  EXPECT_EQ(table,
            "port           adapter       found   result      time    outcome\n"
            "/dev/ttyUSB10  0403:6001 A1  115200  configured  2.1 s   "
            "Настройка модема успешно завершена!\n"
            "/dev/ttyUSB2   -             9600    failed      13.0 s  "
            "Ошибка выполнения команды ATS0=1.\n");
}

TEST(WorkbenchSummary, AdapterSerialFromTheDeviceIsEscaped) {
  PortRow r = Row("/dev/ttyUSB0", PortVerdict::kConfigured, "ok");
  // Printed raw, the line feed would break the row and the escape sequence would clear the screen.
  // The column is as wide as the escaped text, 23 characters, not the raw one.
  r.adapter = "0403:6001 A1\n\x1b[2J";
  EXPECT_EQ(FormatSummary({r}),
            "port          adapter                  found  result      time   outcome\n"
            "/dev/ttyUSB0  0403:6001 A1[LF][1B][2J  -      configured  0.0 s  ok\n");
}

// The run's time is its own; the check's verdict and time have columns of
// their own, only when a run was checked.
TEST(WorkbenchSummary, CheckColumnsOnlyWhenARunWasChecked) {
  PortRow a = Row("a", PortVerdict::kAdvisory, "ok");
  a.ms = 2100;
  PortRow b = Row("b", PortVerdict::kFailed, "no");
  b.ms = 3000;
  EXPECT_EQ(FormatSummary({a, b}).find("check"), std::string::npos);
  // One checked row brings in both columns; b, not checked, gets "-" in each.
  a.checked = true;
  a.check = "SIM PIN";
  a.check_ms = 4400;
  EXPECT_EQ(FormatSummary({a, b}),
            "port  adapter  found  result                time   check    check time  outcome\n"
            "a     -        -      configured, advisory  2.1 s  SIM PIN  4.4 s       ok\n"
            "b     -        -      failed                3.0 s  -        -           no\n");
}

TEST(WorkbenchSummary, VerifyColumnAndTallyOnlyWhenVerified) {
  PortRow a = Row("a", PortVerdict::kConfigured, "ok");
  PortRow b = Row("b", PortVerdict::kConfigured, "ok");
  EXPECT_EQ(FormatSummary({a, b}).find("verify"), std::string::npos);
  EXPECT_EQ(TallyText({a, b}), "2 configured, 0 failed");
  a.checked = true;
  a.check = "ready";
  a.verified = b.verified = true;
  a.verify = "kept";
  b.verify = "not kept: S0";
  // b is still one of the 2 configured and is counted again as not kept, so the parts of the tally
  // can add up to more than the rows.
  b.profile_not_kept = true;
  const std::string table = FormatSummary({a, b});
  EXPECT_NE(table.find("  check  check time  verify        outcome\n"), std::string::npos)
      << table;
  EXPECT_NE(table.find("  ready  0.0 s       kept          ok\n"), std::string::npos) << table;
  EXPECT_NE(table.find("  -      -           not kept: S0  ok\n"), std::string::npos) << table;
  EXPECT_EQ(TallyText({a, b}), "2 configured, 0 failed, 1 not kept");
}

TEST(WorkbenchSummary, CallColumnOnlyWhenACallWasTested) {
  PortRow a = Row("a", PortVerdict::kConfigured, "ok");
  PortRow b = Row("b", PortVerdict::kFailed, "no");
  EXPECT_EQ(FormatSummary({a, b}).find("call"), std::string::npos);
  a.call_tested = true;
  a.call = "answered 9600";
  const std::string table = FormatSummary({a, b});
  EXPECT_NE(table.find("  call           outcome\n"), std::string::npos) << table;
  EXPECT_NE(table.find("  answered 9600  ok\n"), std::string::npos) << table;
  EXPECT_NE(table.find("  -              no\n"), std::string::npos) << table;
  // Once a call was tested the tally names the unanswered ones even when there are 0.
  EXPECT_EQ(TallyText({a, b}), "1 configured, 1 failed, 0 not answered");
  a.call = "not answered: busy";
  a.not_answered = true;
  EXPECT_EQ(TallyText({a, b}), "1 configured, 1 failed, 1 not answered");
}

TEST(WorkbenchSummary, FitWidthKeepsWholeCharacters) {
  // Widths count characters, not bytes: these three letters take 6 bytes in UTF-8, and a cut after
  // byte 3 would split the second one.
  EXPECT_EQ(FitWidth("Ошибка", 3), "Оши");
  EXPECT_EQ(FitWidth("abc", 5), "abc");
  EXPECT_EQ(FitWidth("abc", 0), "");
  EXPECT_EQ(TextWidth("Ошибка 1"), 8u);
}

}  // namespace
