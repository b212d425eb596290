/*
 * Leads from a port's text to its name, and from the name to its operations, through one table
 * fixed at compile time. ParsePortName finds the row by the text's scheme, MakePortOps by the kind
 * stored in the parsed name, and the row's functions do the actual work.
 */
#include "serial/serial_ops_factory.h"

#include <utility>

namespace velmo::serial {

namespace {

// Every kind of port this build opens: one line each.
const PortKind kPortKinds[] = {
#ifdef _WIN32
    {PortName::kComKind, nullptr, MakeWin32PortOps},
#else
    {PortName::kComKind, nullptr, MakeTtyPortOps},
    {PortName::kTtyKind, nullptr, MakeTtyPortOps},
#endif
    {"rfc2217", ParseRfc2217PortName, MakeRfc2217PortOps, Rfc2217PortPresent},
};

}  // namespace

PortOps::PortOps(std::unique_ptr<ISerialOps> ops, BYTE number,
                 std::function<long()> busy_holder)
    : ops_(std::move(ops)), number_(number), busy_holder_(std::move(busy_holder)) {}

PortOps::~PortOps() = default;

bool ParsePortName(const std::string& text, PortName* out, std::string* error,
                   PortSyntax syntax) {
  const std::string scheme = PortName::SchemeOf(text);
  // Only local names depend on `syntax`; a registered scheme's parser is not given it.
  if (scheme.empty()) return PortName::ParseLocal(text, out, error, syntax);
  const PortKind* kind = FindPortKind(scheme);
  // Built-in kinds have a null parser, so their name used as a scheme is refused here and the null
  // pointer is not called.
  if (kind == nullptr || kind->parse == nullptr) {
    *error = "names an unknown kind of port: \"" + text + "\" (this build opens " +
             (syntax == PortSyntax::kWindows ? "COM ports" : "COM ports and tty paths") + ")";
    return false;
  }
  return kind->parse(text, out, error);
}

// Compares exactly, case included. The result points into the static table, so it stays valid and
// is not to be freed.
const PortKind* FindPortKind(const std::string& kind) {
  for (const PortKind& entry : kPortKinds)
    if (kind == entry.kind) return &entry;
  return nullptr;
}

std::string PortKindNames() {
  std::string names;
  for (const PortKind& entry : kPortKinds)
    names += (names.empty() ? "" : ", ") + std::string(entry.kind);
  return names;
}

std::unique_ptr<PortOps> MakePortOps(const PortName& name, const PortOpsOptions& options,
                                     std::string* error) {
  // Null stands for both an invalid name and an unregistered kind; the message below tells them
  // apart.
  const PortKind* kind = name.Valid() ? FindPortKind(name.Kind()) : nullptr;
  if (kind == nullptr) {
    *error = name.Valid() ? "\"" + name.Given() + "\" is a kind of port this build cannot open"
                          : std::string("no port named");
    return nullptr;
  }
  // From here on the maker sets `error` when it returns null.
  return kind->make(name, options, error);
}

}  // namespace velmo::serial
