// Output of many runs at once, grouped by port.
//
// Each port's lines are gathered by its own CPortLines while its run goes
// on. When the run ends they are printed as one block, under one lock, so
// that the blocks of two ports never interleave. On a terminal (stderr is a
// tty) a live status line per port in progress is kept at the bottom of the
// screen and redrawn as each run moves on: the board is wiped, a block or
// line goes above it, and the board is drawn again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/console_output.h"
#include "workbench/threads.h"

namespace velmo::cli {

class CWorkbenchOutput {
 public:
  // live: keep the status board (a terminal that understands the usual
  // escape sequences); width: its columns, so that no line wraps; shared:
  // stdout and stderr end on one screen (or in one file), where a block
  // is headed once.
  CWorkbenchOutput(bool live, std::size_t width, bool shared = false);

  // As the console's streams are (velmo::cli::LookAtConsole): the board
  // only on a terminal whose TERM takes cursor control.
  static std::unique_ptr<CWorkbenchOutput> ForConsole();

  using Lines = std::vector<std::pair<ConsoleStream, std::string>>;

  // The port's status line on the board (added when new).
  void Status(const std::string& port, const std::string& text);
  // Takes the port's status line off the board and prints its lines as one
  // block: a "== port: title ==" line heads the block on each stream that
  // has lines in it, once when the two streams are shared. An empty title
  // heads nothing.
  void Block(const std::string& port, const std::string& title, const Lines& lines);
  // A line of its own, above the board.
  void Line(ConsoleStream stream, const std::string& text);

  bool Live() const { return m_live; }

 private:
  void Wipe();
  void Draw();

  workbench::Mutex m_mutex;
  const bool m_live;
  const std::size_t m_width;
  const bool m_shared;
  std::vector<std::pair<std::string, std::string>> m_board;  // port, status
  std::size_t m_drawn = 0;  // lines of the board on the screen now
};

// One port's lines while its run goes on; the run's sink.
class CPortLines {
 public:
  void Add(ConsoleStream stream, const std::string& text) { m_lines.emplace_back(stream, text); }
  const CWorkbenchOutput::Lines& Lines() const { return m_lines; }

 private:
  CWorkbenchOutput::Lines m_lines;
};

}  // namespace velmo::cli
