// Scripts compiled from memory: a table of file names and their text, and helpers that
// write the bytes a resource is expected to hold.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/rc/rc_parser.h"

namespace rc_test {

using Bytes = std::vector<std::uint8_t>;

inline rc::CompileResult CompileFiles(const std::map<std::string, std::string>& files,
                                      const std::string& script = "test.rc") {
    rc::FileReader reader = [files](const std::string& path, std::string& bytes) {
        auto it = files.find(path);
        if (it == files.end())
            return false;
        bytes = it->second;
        return true;
    };
    return rc::Compile(script, rc::CompileOptions{}, reader);
}

inline rc::CompileResult CompileText(const std::string& text) {
    return CompileFiles({{"test.rc", text}});
}

// Expected bytes, little-endian.
class Expect {
public:
    Expect& W(std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Expect& D(std::uint32_t v) { return W(v & 0xFFFF).W(v >> 16); }
    Expect& B(std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Expect& S(const std::u16string& text) {
        for (char16_t c : text)
            W(c);
        return W(0);
    }
    Expect& Align() {
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
    Bytes b;
};

} // namespace rc_test
