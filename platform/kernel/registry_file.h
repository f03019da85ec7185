// The .reg text format: "Windows Registry Editor Version 5.00", then [key] sections with
// "name"=value lines.
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]    a key (created with every missing parent)
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Old]      deletes a key and everything below it
//   "Name"="text with \"quotes\" and \\"    REG_SZ (the stored data end with a zero)
//   @="default"                             the key's default value
//   "Count"=dword:0000002a                  REG_DWORD
//   "Blob"=hex:01,02,ff                     REG_BINARY; hex(N): any type N (hexadecimal):
//                                           hex(2) REG_EXPAND_SZ, hex(7) REG_MULTI_SZ,
//                                           hex(b) REG_QWORD, as raw UTF-16LE/little-endian
//   "Gone"=-                                deletes a value
// Long hex lists continue on the next line after a trailing '\'. Lines starting with ';'
// are comments. Written as UTF-16LE with a byte-order mark and CRLF line ends; read from that
// or from UTF-8 (with or without a byte-order mark).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/registry_store.h"

namespace platform::kernel {

struct RegFileKey {
    RegistryRoot root;
    std::u16string path; // below the root
    std::vector<RegistryValue> values;
};

// The file's bytes for these keys, in the given order.
std::string FormatRegFile(const std::vector<RegFileKey>& keys);

struct RegFileOp {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind;
    RegistryRoot root;
    std::u16string path;
    RegistryValue value; // SetValue: name, type and data; DeleteValue: name
    std::size_t line;
};

struct RegFileParse {
    std::vector<RegFileOp> ops; // in file order
    std::size_t errorLine = 0;  // 1-based; set with error
    std::string error;          // empty when the whole file parsed
};

RegFileParse ParseRegFile(std::string_view bytes);

} // namespace platform::kernel
