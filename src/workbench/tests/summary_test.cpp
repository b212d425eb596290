#include "workbench/summary.h"

#include <gtest/gtest.h>

namespace {

using namespace velmo::workbench;

PortRow Row(const std::string& port, PortVerdict v, const std::string& message = "") {
  PortRow r;
  r.port = port;
  r.verdict = v;
  r.message = message;
  return r;
}

TEST(WorkbenchExitStatus, FollowsTheRunsThatEnded) {
  using V = PortVerdict;
  const struct {
    std::vector<V> verdicts;
    int status;
  } cases[] = {
      {{V::kConfigured, V::kAdvisory}, 0},
      {{V::kConfigured, V::kFailed}, 1},
      {{V::kFailed}, 1},
      {{V::kConfigured, V::kInterrupted}, 0},  // interrupted: neither
      {{V::kInterrupted}, 1},                  // nothing was configured
      {{V::kNoModem, V::kConfigured}, 0},      // no modem there: not counted
      {{}, 1},
  };
  for (const auto& c : cases) {
    std::vector<PortRow> rows;
    for (V v : c.verdicts) rows.push_back(Row("p", v));
    EXPECT_EQ(WorkbenchExitStatus(rows), c.status) << ::testing::PrintToString(rows.size());
  }
}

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
  r.adapter = "0403:6001 A1\n\x1b[2J";
  EXPECT_EQ(FormatSummary({r}),
            "port          adapter                  found  result      time   outcome\n"
            "/dev/ttyUSB0  0403:6001 A1[LF][1B][2J  -      configured  0.0 s  ok\n");
}

TEST(WorkbenchSummary, CheckColumnOnlyWhenARunWasChecked) {
  PortRow a = Row("a", PortVerdict::kConfigured, "ok");
  PortRow b = Row("b", PortVerdict::kFailed, "no");
  EXPECT_EQ(FormatSummary({a, b}).find("check"), std::string::npos);
  a.checked = true;
  a.check = "SIM PIN";
  const std::string table = FormatSummary({a, b});
  EXPECT_NE(table.find("  check  "), std::string::npos) << table;
  EXPECT_NE(table.find("  SIM PIN  ok\n"), std::string::npos) << table;
  EXPECT_NE(table.find("  -        no\n"), std::string::npos) << table;
}

TEST(WorkbenchSummary, FitWidthKeepsWholeCharacters) {
  EXPECT_EQ(FitWidth("Ошибка", 3), "Оши");
  EXPECT_EQ(FitWidth("abc", 5), "abc");
  EXPECT_EQ(FitWidth("abc", 0), "");
  EXPECT_EQ(TextWidth("Ошибка 1"), 8u);
}

}  // namespace
