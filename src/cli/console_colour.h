// Colour on the console: the verdict words (configured, failed, advisory,
// not kept, ready) and the run's boxes painted where a person reads them.
//
// The painter works on the lines as the console writes them, after they
// are made: the lines themselves (and so the report, the CSV and the
// transcript files, which never pass through the console's writes) stay
// plain, and a line is painted whole or in its verdict words only, so that
// what it says reads the same with the escape bytes taken out.
#pragma once

#include <string>

#include "cli/console_output.h"

namespace velmo::cli {

enum class ColourChoice { kAuto, kAlways, kNever };

// Whether a stream gets colour. kAuto: a terminal whose TERM is set and
// not "dumb", and NO_COLOR unset or empty; on Windows never, since its
// console takes escape sequences only when asked to. kAlways and kNever
// win over all of that.
bool ColourWanted(ColourChoice choice, bool terminal, const char* term, const char* no_color,
                  bool windows);

// The text with each of its lines painted where it carries a verdict.
std::string PaintVerdicts(const std::string& text);

// Colour for this process's stderr (and stdout when stdout_too), as chosen
// and as they are now; set once, before the first write.
void UseConsoleColour(ColourChoice choice, bool stdout_too);

// --bell: BEL once for a modem whose turn ended well, twice for a failure,
// on stderr when it is a terminal, else on stdout when that is; nowhere
// when neither is.
void RingBell(bool failed);

}  // namespace velmo::cli
