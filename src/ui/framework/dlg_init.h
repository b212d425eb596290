// Dialog-initialisation data: the RT_DLGINIT resource (type 240) that shares
// its id with a dialog template and lists strings to add to the template's
// list and combo boxes before the dialog is shown.
//
// Layout, little-endian, no padding: records of
//   WORD control id, WORD message, DWORD length, length bytes of text
// (the text with its terminating NUL), ended by a control id of 0. The
// message numbers are the 16-bit system's: 0x0401 adds to a list box,
// 0x0403 to a combo box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

constexpr std::uint16_t kRtDlgInit = 240;
constexpr std::uint16_t kDlgInitListAdd = 0x0401;
constexpr std::uint16_t kDlgInitComboAdd = 0x0403;

struct DlgInitRecord {
  std::uint16_t control;
  std::uint16_t message;  // kDlgInitListAdd or kDlgInitComboAdd
  std::string text;       // without the terminating NUL
};

// Parses the whole resource. On malformed data returns false and says what
// is wrong in *error; *records is then left empty.
bool ParseDlgInit(const unsigned char* data, std::size_t size,
                  std::vector<DlgInitRecord>* records, std::string* error);

}  // namespace fw
