// The report (JSON Lines) as CSV for a spreadsheet: one row per record
// under a header row, quoted as RFC 4180 has it (CRLF between rows, a cell
// with a comma, a quote, CR or LF in quotes, a quote doubled).
//
// A modem's own strings reach these cells (the adapter, and through the
// failed command what the run sent), and a spreadsheet takes a cell that
// begins with =, +, -, @, a tab or a CR for a formula: such a cell gets a
// leading apostrophe, which the spreadsheet shows as text.
#pragma once

#include <string>
#include <vector>

namespace velmo::cli {

// A line of the report left out of the CSV: its number (from 1) and why.
struct SkippedLine {
  long number = 0;
  std::string why;
};

struct CsvExport {
  std::string csv;                    // the header row and one row per record
  long records = 0;                   // rows under the header
  std::vector<SkippedLine> skipped;   // lines that were no record
};

// The columns, in order, as the header row names them.
std::vector<std::string> CsvColumns();

// The report's text as CSV. A line that is not a JSON object (damaged,
// cut short, empty) is skipped and named; the rest are exported.
CsvExport ReportToCsv(const std::string& report);

// One cell as written: neutralised, then quoted where it must be.
std::string CsvCell(const std::string& value);

}  // namespace velmo::cli
