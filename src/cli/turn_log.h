// --log-dir: one transcript file per modem and run, written when its turn
// ends, named by the modem's IMEI where it was read (else the port's name)
// and the time the turn began: 861234567890125-20270102T101500Z.log. The
// file holds the lines --verbose shows on stderr (progress, the transcript,
// the run's texts and their plain words), never colour, and the outcome
// last.
//
// The name is known only once the IMEI has been read, so the lines are
// kept until the turn ends; a transcript that cannot be written is a
// warning, never a reason to fail the run.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "cli/console_turn.h"
#include "cli/turn_logging.h"
#include "workbench/engine.h"

namespace velmo::cli {

// The folder, looked at once before any run: the caller's own, not a link,
// and files made in it only as new ones.
class LogFolder {
 public:
  LogFolder() = default;
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  // False with the warning's text when no transcript can go there.
  bool Open(const std::string& dir, std::string* warning);
  bool IsOpen() const { return open_; }
  // A new file "<stem>.log" (or "<stem>-2.log", ... when the name is
  // taken) holding text; false with why. Safe from several threads.
  bool Write(const std::string& stem, const std::string& text, std::string* path,
             std::string* why) const;

 private:
  int fd_ = -1;  // the folder's (POSIX)
  bool open_ = false;
  std::string dir_;
};

// "20270102T101500Z"
std::string FileTimeUtc(std::time_t t);

// The file's stem: the IMEI when it is one (digits), else the port's name
// made safe as a file name ("/dev/ttyUSB0": ttyUSB0, "/dev/pts/3": pts_3,
// "rfc2217://host:4001": host_4001); then the time.
std::string LogStem(const std::string& imei, const std::string& label, std::time_t started);

// A turn's (or an inspection's) events passed on to the console's, its
// lines kept for its file (and the transcript's lines kept from the console
// without --verbose); the file written when the turn ends, or at Finish
// for an inspection.
class TurnLog : public workbench::TurnEvents {
 public:
  // inner is the console's events of the turn, owned or not.
  TurnLog(std::unique_ptr<workbench::TurnEvents> inner, std::string label,
          const TurnLogging& logging);
  TurnLog(workbench::TurnEvents& inner, std::string label, const TurnLogging& logging);

  void StatusChanged(const workbench::TurnStatus& status) override;
  void RunEnded(const config::RunResult& result) override;
  void Line(workbench::LineKind kind, const std::string& text) override;
  void ProbeEnded(const config::ProbeResult& probe) override { inner_->ProbeEnded(probe); }
  void TurnEnded(const workbench::TurnOutcome& outcome) override;
  void Finish(const workbench::Inspection& found);

 private:
  void Write(const std::string& imei, const std::string& outcome);

  std::unique_ptr<workbench::TurnEvents> owned_;
  workbench::TurnEvents* inner_;
  std::string label_;
  TurnLogging logging_;
  std::time_t started_;
  std::string kept_;
  BoxExplainer explainer_;
};

// The console's events of a turn, logged when logging was asked for.
std::unique_ptr<workbench::TurnEvents> Logged(std::unique_ptr<workbench::TurnEvents> inner,
                                              const std::string& label,
                                              const TurnLogging& logging);

// The folder of --log-dir opened, or a warning printed and logging left
// off; a mode's logging of its turns.
TurnLogging OpenLogging(const std::string& dir, bool verbose, bool every_turn,
                        LogFolder* folder);

}  // namespace velmo::cli
