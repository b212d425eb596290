/*
 * Puts the output of many turns on one console, with the status board kept as the last thing on
 * the screen. Status, Block and Line each hold m_mutex through the whole wipe, print and redraw.
 * Wipe and Draw expect it to be held already and share m_drawn: Draw notes how many lines it left,
 * Wipe goes up by that many.
 */
#include "cli/workbench_output.h"

#include "cli/console_screen.h"
#include "workbench/summary.h"

namespace velmo::cli {

CWorkbenchOutput::CWorkbenchOutput(bool live, std::size_t width, bool shared)
    : m_live(live), m_width(width < 20 ? 20 : width), m_shared(shared) {}

std::unique_ptr<CWorkbenchOutput> CWorkbenchOutput::ForConsole() {
  const velmo::cli::ConsoleScreen screen = velmo::cli::LookAtConsole();
  return std::make_unique<CWorkbenchOutput>(screen.cursor_control, screen.width,
                                            screen.shared);
}

void CWorkbenchOutput::Wipe() {
  if (m_drawn == 0) return;
  // Up to the board's first line, then clear to the end of the screen.
  WriteConsoleText(ConsoleStream::kErr, "\r\033[" + std::to_string(m_drawn) + "A\033[J");
  m_drawn = 0;
}

void CWorkbenchOutput::Draw() {
  std::string text;
  // Cut one column short of the width: a row that wrapped would fill two screen lines while
  // m_drawn counts one, and Wipe would stop too low.
  for (const auto& row : m_board)
    text += velmo::workbench::FitWidth(row.first + "  " + row.second, m_width - 1) + "\n";
  WriteConsoleText(ConsoleStream::kErr, text);
  m_drawn = m_board.size();
}

void CWorkbenchOutput::Status(const std::string& port, const std::string& text) {
  if (!m_live) return;
  std::lock_guard<workbench::Mutex> hold(m_mutex);
  bool known = false;
  for (auto& row : m_board)
    if (row.first == port) {
      // An unchanged status needs no redraw.
      if (row.second == text) return;
      row.second = text;
      known = true;
    }
  if (!known) m_board.emplace_back(port, text);
  Wipe();
  Draw();
}

void CWorkbenchOutput::Block(const std::string& port, const std::string& title,
                             const Lines& lines) {
  std::lock_guard<workbench::Mutex> hold(m_mutex);
  if (m_live) {
    Wipe();
    for (auto it = m_board.begin(); it != m_board.end(); ++it)
      if (it->first == port) {
        m_board.erase(it);
        break;
      }
  }
  const std::string head = title.empty() ? "" : "== " + port + ": " + title + " ==\n";
  // Lines in a row on one stream go out in one write.
  bool headed[2] = {false, false};
  std::string pending;
  ConsoleStream stream = ConsoleStream::kErr;
  for (const auto& line : lines) {
    if (line.first != stream && !pending.empty()) {
      WriteConsoleText(stream, pending);
      pending.clear();
    }
    stream = line.first;
    // Slot 0 is stdout, slot 1 stderr; a shared screen uses slot 0 for both, so the head is
    // printed once.
    bool& done = headed[m_shared || stream == ConsoleStream::kOut ? 0 : 1];
    if (!done) pending += head;
    done = true;
    pending += line.second;
  }
  if (!pending.empty()) WriteConsoleText(stream, pending);
  if (m_live) Draw();
}

void CWorkbenchOutput::Line(ConsoleStream stream, const std::string& text) {
  std::lock_guard<workbench::Mutex> hold(m_mutex);
  if (m_live) Wipe();
  WriteConsoleText(stream, text);
  if (m_live) Draw();
}

}  // namespace velmo::cli
