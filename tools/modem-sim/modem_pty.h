// A pseudo-terminal pair that stands for the modem's serial port.
//
// The program works the master; the other side opens the slave by its path
// as often as it likes. A master sees EIO and POLLHUP whenever no slave is
// open, so the pair holds a slave open itself: the master then just stays
// quiet between the other side's sessions, and the settings the other side
// made (its line rate) stay readable.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::sim {

class CModemPty {
 public:
  CModemPty() = default;
  ~CModemPty() { Close(); }
  CModemPty(const CModemPty&) = delete;
  CModemPty& operator=(const CModemPty&) = delete;

  // Opens both ends; raw puts the slave in raw mode. On failure says why.
  bool Open(bool raw, std::string* error);
  // Closes both ends: the other side sees a hang-up.
  void Close();

  int Master() const { return master_; }
  const std::string& SlavePath() const { return slave_path_; }
  // The rate the other side has set on the slave.
  std::uint32_t LineRate() const;

 private:
  int master_ = -1;
  int keeper_ = -1;  // our own slave descriptor
  std::string slave_path_;
};

}  // namespace velmo::sim
