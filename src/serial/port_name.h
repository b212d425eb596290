// A port's name as one value: parsed once from what the user or the port
// list gave, with the forms it is compared, shown and opened by.
//
// Accepted:
//   COM7, com7, \\.\COM12      a COM port (Windows names; 1..255)
//   7                          the COM port of that number
//   /dev/ttyUSB0, a link, ...  a tty path (POSIX systems only)
//   scheme://rest              a port of the kind the scheme names, when that
//                              kind is registered; read by ParsePortName
//                              (serial_ops_factory.h), which knows the kinds
// On Windows only COM names and registered schemes are ports; elsewhere any
// other non-empty text is a tty path.
//
// Three forms of one name:
//   Display()    for showing: "COM12" for \\.\com12, a path as given (its
//                control bytes escaped: a name can come from anyone's link)
//   Device()     what the system opens and records name: "COM12" on
//                Windows; the path, or /dev/ttyS<n-1> for COMn, elsewhere
//   Canonical()  for comparing: two names of one port have the same one
//                (a link and its device node, com7 and \\.\COM7)
#pragma once

#include <string>

namespace velmo::serial {

// Which system's naming a text is read in.
enum class PortSyntax { kWindows, kPosix };

#ifdef _WIN32
inline constexpr PortSyntax kNativePortSyntax = PortSyntax::kWindows;
#else
inline constexpr PortSyntax kNativePortSyntax = PortSyntax::kPosix;
#endif

class PortName {
 public:
  // The kinds every build knows; registered schemes add their own.
  static constexpr const char* kComKind = "com";
  static constexpr const char* kTtyKind = "tty";

  PortName() = default;

  // Reads a name of the kinds every build knows (a COM name or number, a
  // tty path); false with *error saying what is wrong, phrased to follow
  // the name of what gave the text ("takes a COM port name ..."). A
  // "scheme://" text is no such name: ParsePortName reads every name.
  static bool ParseLocal(const std::string& text, PortName* out, std::string* error,
                         PortSyntax syntax = kNativePortSyntax);
  // "rfc2217" of "rfc2217://host:port", in lower case; empty when the text
  // has no scheme.
  static std::string SchemeOf(const std::string& text);
  // The COM port of that number (1..255), in the given naming.
  static PortName ComPort(int number, PortSyntax syntax = kNativePortSyntax);
  // A name of a kind registered for a URL scheme, from its parts; used by
  // the kind's own parser (see serial_ops_factory.h).
  static PortName OfScheme(const std::string& scheme, const std::string& given,
                           const std::string& canonical, const std::string& address);

  bool Valid() const { return !kind_.empty(); }
  // "com", "tty" or the scheme of a registered kind.
  const std::string& Kind() const { return kind_; }
  const std::string& Given() const { return given_; }
  const std::string& Display() const { return display_; }
  const std::string& Device() const { return device_; }
  const std::string& Canonical() const { return canonical_; }
  // The number of a COM port name, 0 for every other kind.
  int ComNumber() const { return com_number_; }

  // The same port, by canonical form.
  bool operator==(const PortName& other) const { return canonical_ == other.canonical_; }
  bool operator!=(const PortName& other) const { return !(*this == other); }

 private:
  std::string kind_;
  std::string given_;
  std::string display_;
  std::string device_;
  std::string canonical_;
  int com_number_ = 0;
};

// The number of "COMn" or "\\.\COMn" (any case), 1..255; 0 when the text is
// not one.
int ComNameNumber(const std::string& text);

}  // namespace velmo::serial
