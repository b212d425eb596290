/*
 * Trades one request line for one answer line over the standard streams, blocking until the answer
 * is in.
 */
#include "peer_channel.h"

#include <cstdio>
#include <cstdlib>

namespace peer {

bool Present() { return std::getenv("VELMO_SERIAL_PEER") != nullptr; }

std::string Ask(const std::string& request) {
  std::printf("@velmo %s\n", request.c_str());
  // Buffered output would leave the peer without the request while this side waits for its answer.
  std::fflush(stdout);

  std::string answer;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') answer += static_cast<char>(c);
  if (c == EOF && answer.empty()) return "fail no answer from the peer";
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High nibble first: CR becomes "0d".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace peer
