/*
 * Checks how a run's report, one JSON object per line, is turned into CSV. CsvCell is tested alone
 * on values that need a guard or quotes, then ReportToCsv on a report that mixes good and damaged
 * lines and on an empty one. A bad line is left out of the CSV and listed with its number and
 * reason, while the rows around it are still written.
 */
#include "cli/report_csv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmo::cli::CsvCell;
using velmo::cli::ReportToCsv;

const char kHeader[] =
    "port,adapter,imei,iccid,rate_found,target_rate,result,failed_command,check,verify,"
    "time\r\n";

// The apostrophe goes in before quoting, so it ends up inside the quotes: =a,"b" becomes '=a,"b",
// then the comma and the quotes force quoting and each inner quote is doubled.
TEST(ReportCsv, CellsAreNeutralisedThenQuoted) {
  const struct {
    const char* value;
    const char* cell;
  } cases[] = {
      {"", ""},
      {"Quectel", "Quectel"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+49 170", "'+49 170"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
      // Only the first byte makes a formula.
      {"a=b", "a=b"},
      {" =b", " =b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvCell(c.value), c.cell) << c.value;
}

TEST(ReportCsv, RecordsBecomeRowsAndDamagedLinesAreNamed) {
  const std::string report =
      "{\"device\":\"/dev/ttyUSB0\",\"adapter\":\"1a86:7523 A1\",\"found_rate\":9600,"
      "\"rate\":2400,\"outcome\":\"configured\",\"failed_command\":null,"
      "\"time\":\"2027-01-02T10:15:00Z\",\"check\":{\"imei\":\"861234567890125\","
      "\"verdict\":\"ready\",\"model\":\"=cmd|x\"},\"verify\":{\"verdict\":\"kept\"}}\n"
      "{\"device\":\"/dev/ttyUSB1\",\"outcome\":\"fa\n"  // 2: cut short
      "\n"                                                // 3
      "[1,2]\n"                                           // 4
      "{\"device\":\"/dev/ttyS0\",\"adapter\":null,\"found_rate\":null,\"rate\":9600,"
      "\"outcome\":\"failed\",\"failed_command\":\"AT+IPR=9600\",\"time\":\"t\","
      "\"sim\":{\"iccid\":\"8949\"}}\n"
      "{\"device\":\"=HYPERLINK(\\\"x\\\")\",\"outcome\":\"inspected\"}";  // no LF at the end
  const velmo::cli::CsvExport out = ReportToCsv(report);
  // Null and absent fields both give an empty cell, so each row keeps the header's eleven columns.
  // A field without a column, such as model, is dropped.
  EXPECT_EQ(out.csv, std::string(kHeader) +
                         "/dev/ttyUSB0,1a86:7523 A1,861234567890125,,9600,2400,configured,,"
                         "ready,kept,2027-01-02T10:15:00Z\r\n"
                         "/dev/ttyS0,,,8949,,9600,failed,AT+IPR=9600,,,t\r\n"
                         "\"'=HYPERLINK(\"\"x\"\")\",,,,,,inspected,,,,\r\n");
  EXPECT_EQ(out.records, 3);
  ASSERT_EQ(out.skipped.size(), 3u);
  // Numbers count from 1 over all lines, the empty one included, so a reader can find the line in
  // the report.
  EXPECT_EQ(out.skipped[0].number, 2);
  EXPECT_EQ(out.skipped[0].why, "not valid JSON");
  EXPECT_EQ(out.skipped[1].number, 3);
  EXPECT_EQ(out.skipped[1].why, "an empty line");
  EXPECT_EQ(out.skipped[2].number, 4);
  EXPECT_EQ(out.skipped[2].why, "not a record (a JSON object)");
}

TEST(ReportCsv, AnEmptyReportIsTheHeaderAlone) {
  const velmo::cli::CsvExport out = ReportToCsv("");
  EXPECT_EQ(out.csv, kHeader);
  EXPECT_EQ(out.records, 0);
  EXPECT_TRUE(out.skipped.empty());
}

}  // namespace
