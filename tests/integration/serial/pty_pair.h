// A pseudo-terminal pair for tests that need a real tty.
//
// The test holds the master side and plays the far end of the line; the
// code under test opens SlavePath() as its serial port. Settings of the
// slave (rate, framing, flow control) are read and changed through the
// master, as the kernel shares them between the two sides.
#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>

class CPtyPair {
 public:
  CPtyPair();
  ~CPtyPair();
  CPtyPair(const CPtyPair&) = delete;
  CPtyPair& operator=(const CPtyPair&) = delete;

  // False when the pair could not be made; Error() says why.
  bool Ok() const { return m_master >= 0; }
  const std::string& Error() const { return m_error; }

  const std::string& SlavePath() const { return m_slave; }
  int Master() const { return m_master; }
  // Hangs up the line: the slave side sees the far end go away.
  void CloseMaster();

  // Writes every byte to the master side; false on error.
  bool Send(const std::string& bytes);
  // What arrives on the master side within timeout_ms, returned as soon as
  // `max` bytes are in (or the slave side has closed).
  std::string Receive(std::size_t max, int timeout_ms);
  // Bytes as they come until `end` has arrived or timeout_ms has passed.
  std::string ReceiveUntil(char end, int timeout_ms);

  // The slave's termios as tcgetattr on the master reports it.
  bool SlaveSettings(termios* settings) const;
  bool ChangeSlaveSettings(const std::function<void(termios&)>& change);
  // The slave's line rate in bit/s (any rate, through termios2); 0 on error.
  unsigned SlaveRate() const;

 private:
  int m_master = -1;
  std::string m_slave;
  std::string m_error;
};

// Descriptors open in this process (entries of /proc/self/fd).
int OpenDescriptorCount();

// The output line rate of a tty in bit/s, any rate included; 0 on error.
unsigned TtyLineRate(int fd);
