/*
 * Turns the rows kept for the ports into a padded text table and a one-line tally. The table is
 * built in two passes: the cells are collected first, then the column widths are measured over
 * header and rows before anything is laid out. Optional columns appear for the whole table as soon
 * as one row has the data, and rows without it show a dash.
 */
#include "workbench/summary.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_text.h"

namespace velmo::workbench {

bool ModemFound(const PortRow& row) { return row.verdict != PortVerdict::kNoModem; }

std::string VerdictWord(const PortRow& row) {
  switch (row.verdict) {
    case PortVerdict::kConfigured: return "configured";
    case PortVerdict::kAdvisory: return "configured, advisory";
    case PortVerdict::kFailed: return "failed";
    case PortVerdict::kInterrupted: return "interrupted";
    case PortVerdict::kNoModem: break;
  }
  return "no modem";
}

std::size_t TextWidth(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string FitWidth(const std::string& utf8, std::size_t width) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // The count rises at the first byte of a character, and the cut falls where one more would
    // begin, so continuation bytes stay with their lead byte. With width 2, "aéb" (four bytes) is
    // cut at index 3 and gives "aé".
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && chars++ == width)
      return utf8.substr(0, i);
  }
  return utf8;
}

std::string FormatSeconds(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string FormatSummary(const std::vector<PortRow>& rows) {
  const bool any_check =
      std::any_of(rows.begin(), rows.end(), [](const PortRow& r) { return r.checked; });
  const bool any_verify =
      std::any_of(rows.begin(), rows.end(), [](const PortRow& r) { return r.verified; });
  std::vector<std::vector<std::string>> table;
  const bool any_card =
      std::any_of(rows.begin(), rows.end(), [](const PortRow& r) { return r.card; });
  std::vector<std::string> head = {"port", "adapter", "found", "result", "time"};
  // Goes in after "adapter". The rows below insert at the same place and add their optional cells
  // in the header's order; a change to one needs the same change in the other.
  if (any_card) head.insert(head.begin() + 2, {"IMEI", "ICCID"});
  if (any_check) {
    head.push_back("check");
    head.push_back("check time");
  }
  if (any_verify) head.push_back("verify");
  const bool any_call =
      std::any_of(rows.begin(), rows.end(), [](const PortRow& r) { return r.call_tested; });
  if (any_call) head.push_back("call");
  head.push_back("outcome");
  table.push_back(head);
  for (const PortRow& r : rows) {
    std::vector<std::string> line = {
        // The adapter's serial number is the device's own text.
        r.port, r.adapter.empty() ? "-" : base::EscapedText(r.adapter),
        r.found_rate ? std::to_string(r.found_rate) : "-", VerdictWord(r),
        FormatSeconds(r.ms)};
    if (any_card)
      line.insert(line.begin() + 2, {r.imei.empty() ? "-" : r.imei,
                                     r.iccid.empty() ? "-" : r.iccid});
    if (any_check) {
      line.push_back(r.checked ? r.check : "-");
      line.push_back(r.checked ? FormatSeconds(r.check_ms) : "-");
    }
    if (any_verify) line.push_back(r.verified ? r.verify : "-");
    if (any_call) line.push_back(r.call_tested ? r.call : "-");
    // Without a newline, find gives npos and substr keeps the whole message.
    line.push_back(r.message.substr(0, r.message.find('\n')));
    table.push_back(line);
  }
  // Sized by the header and indexed by each row's cells, so no row may have more cells than the
  // header.
  std::vector<std::size_t> width(head.size(), 0);
  for (const auto& line : table)
    for (std::size_t c = 0; c < line.size(); ++c)
      width[c] = std::max(width[c], TextWidth(line[c]));
  std::string out;
  for (const auto& line : table) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // The last column gets no padding, which avoids trailing spaces. In a column 7 wide, "-" is
      // followed by 7 - 1 + 2 = 8 spaces.
      if (c + 1 < line.size())
        text += std::string(width[c] - TextWidth(line[c]) + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

std::string TallyText(const std::vector<PortRow>& rows) {
  int configured = 0, failed = 0, interrupted = 0, not_kept = 0, not_answered = 0;
  bool verified = false, called = false;
  for (const PortRow& r : rows) {
    verified = verified || r.verified;
    called = called || r.call_tested;
    // Counted apart from the verdict: a configured port whose profile was not kept adds to both
    // numbers.
    if (r.not_answered) ++not_answered;
    if (r.profile_not_kept) ++not_kept;
    // A port without a modem matches no branch, so the counts can add up to less than the number
    // of rows.
    if (r.verdict == PortVerdict::kConfigured || r.verdict == PortVerdict::kAdvisory)
      ++configured;
    else if (r.verdict == PortVerdict::kFailed)
      ++failed;
    else if (r.verdict == PortVerdict::kInterrupted)
      ++interrupted;
  }
  std::string text = std::to_string(configured) + " configured, " +
                     std::to_string(failed) + " failed";
  // Shown even at zero once any row was verified, as in "3 configured, 0 failed, 0 not kept".
  if (verified) text += ", " + std::to_string(not_kept) + " not kept";
  if (called) text += ", " + std::to_string(not_answered) + " not answered";
  if (interrupted) text += ", " + std::to_string(interrupted) + " interrupted";
  return text;
}

}  // namespace velmo::workbench
