// The client side of a network serial port against arbitrary servers: the
// input is a script of server bytes and client calls, in any order.
//
// Properties: nothing crashes or grows without bound; the modem's data the
// client reads never exceeds the data bytes the server sent; each write
// comes out of the session as exactly its bytes once the wire's escaping
// (IAC doubling, CR NUL) is read back; the signature is printable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "serial/rfc2217_protocol.h"
#include "serial/rfc2217_session.h"

using namespace velmo::serial;

namespace {

// The data bytes of a stretch of wire, as the far end reads them.
std::string DataOf(const std::string& wire, bool nvt) {
  TelnetReader reader;
  reader.SetNvtInput(nvt);
  std::string data;
  for (char c : wire) {
    const auto e = reader.Feed(static_cast<unsigned char>(c));
    if (e.kind == TelnetReader::Event::Kind::kData) data.push_back(static_cast<char>(e.byte));
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CFuzzInput in(data, size);
  Rfc2217Session session((in.Byte() & 1) != 0);
  session.Start();
  std::size_t fed = 0, read = 0;
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
      case 1: {  // the server sends
        const std::string bytes = in.Bytes(op / 8 + 1);
        fed += bytes.size();
        session.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        break;
      }
      case 2: {
        LineSettings line;
        line.rate = static_cast<std::uint32_t>(in.U16()) << 16 | in.U16();
        line.dtr = (op & 8) != 0;
        line.rts = (op & 16) != 0;
        line.parity = static_cast<unsigned char>(1 + (op >> 5) % 5);
        session.RequestLine(line);
        break;
      }
      case 3:
        session.Purge((op & 8) != 0, (op & 16) != 0);
        break;
      case 4: {
        unsigned char buffer[64];
        const std::size_t n = session.Read(buffer, op / 8 + 1);
        FUZZ_CHECK(n <= op / 8 + 1u);
        read += n;
        break;
      }
      case 5: {  // a write, alone on the wire
        session.Output().clear();
        const bool nvt = session.SendsNvt();
        const std::string bytes = in.Bytes(op / 8 + 1);
        session.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        FUZZ_CHECK(DataOf(session.Output(), nvt) == bytes);
        break;
      }
      case 6:
        session.EndPurgeWindow();
        break;
      case 7:
        session.RequestSignature();
        session.Output().clear();
        break;
    }
    FUZZ_CHECK(read + session.Available() <= fed);
    FUZZ_CHECK(session.Output().size() < (1u << 20));
  }
  for (char c : session.Signature()) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  return 0;
}
