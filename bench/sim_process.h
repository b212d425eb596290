// velmo-modem-sim as a child process, for the length of one benchmark run.
//
// The child runs with --exit-on-stdin-eof: Stop() closes its stdin, and if
// this process dies first the child sees end of file and ends too.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CSimProcess {
 public:
  CSimProcess() = default;
  ~CSimProcess() { Stop(); }
  CSimProcess(const CSimProcess&) = delete;
  CSimProcess& operator=(const CSimProcess&) = delete;

  // Starts the program and waits for the slave path it prints first; its
  // log (what it heard and sent) goes to log_path, or nowhere when empty.
  // On failure says why in *error.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             std::string* error, const std::string& log_path = std::string());
  // Ends the child (end of stdin, then SIGTERM if it lingers) and reaps it.
  void Stop();

  const std::string& SlavePath() const { return m_slave; }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::string m_slave;
};
