#include "cli/report_csv.h"

#include <nlohmann/json.hpp>

#include "cli/json_line.h"

namespace velmo::cli {

using nlohmann::json;

namespace {

// A member of an object; null when the object has none (or is none). No
// static null value to return instead: its guarded initialisation would
// bring the exception runtime into the Windows console.
const json* Member(const json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A value as the spreadsheet should see it: text as it is, numbers in
// decimal, true/false as words, nothing for null.
std::string Text(const json* value) {
  if (value == nullptr || value->is_null()) return std::string();
  if (value->is_string()) return value->get_ref<const std::string&>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

// The ICCID where the card's number was read: kept with the card's other
// facts, or beside the check's.
const json* Iccid(const json* record) {
  const json* in_sim = Member(Member(record, "sim"), "iccid");
  if (in_sim != nullptr && !in_sim->is_null()) return in_sim;
  return Member(Member(record, "check"), "iccid");
}

std::string Row(const std::vector<std::string>& cells) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += ',';
    row += CsvCell(cells[i]);
  }
  return row + "\r\n";
}

}  // namespace

std::vector<std::string> CsvColumns() {
  return {"port",   "adapter",        "imei",  "iccid",  "rate_found", "target_rate",
          "result", "failed_command", "check", "verify", "time"};
}

std::string CsvCell(const std::string& value) {
  std::string cell = value;
  if (!cell.empty()) {
    const char first = cell[0];
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
        first == '\r')
      cell.insert(cell.begin(), '\'');
  }
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

CsvExport ReportToCsv(const std::string& report) {
  CsvExport out;
  out.csv = Row(CsvColumns());
  long number = 0;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    ++number;
    json record;
    if (!ReadJsonLine(line, &record)) {
      out.skipped.push_back({number, line.find_first_not_of(" \t\r") == std::string::npos
                                         ? "an empty line"
                                         : "not valid JSON"});
      continue;
    }
    if (!record.is_object()) {
      out.skipped.push_back({number, "not a record (a JSON object)"});
      continue;
    }
    const json* r = &record;
    const json* check = Member(r, "check");
    out.csv += Row({Text(Member(r, "device")), Text(Member(r, "adapter")),
                    Text(Member(check, "imei")), Text(Iccid(r)), Text(Member(r, "found_rate")),
                    Text(Member(r, "rate")), Text(Member(r, "outcome")),
                    Text(Member(r, "failed_command")), Text(Member(check, "verdict")),
                    Text(Member(Member(r, "verify"), "verdict")), Text(Member(r, "time"))});
    ++out.records;
  }
  return out;
}

}  // namespace velmo::cli
