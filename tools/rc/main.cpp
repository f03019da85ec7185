// quintara-rc: compiles a resource script into the resources of a program image.
//
//   quintara-rc [-I folder]... [-l language] [-o file.res] [--cpp file.cpp --function name]
//               [--depfile file.d] script.rc
//
// The resource file is the compiled entries; the C++ file defines
// `std::span<const unsigned char> name()` over them, for the image to link. A fault in the
// script stops with "<file>(<line>): error: ..." and exit code 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "tools/rc/rc_parser.h"

namespace {

// Only a failed open counts as failure. An empty file succeeds with empty `bytes`: copying no
// characters sets the fail state of `text`, which is not tested.
bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Exit code 2 marks a wrong command line, apart from the 1 used for script and write errors.
int Usage() {
    std::cerr << "usage: quintara-rc [-I folder]... [-l language] [-o file.res] "
                 "[--cpp file.cpp --function name] [--depfile file.d] script.rc\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    rc::CompileOptions options;
    std::string script, resOut, cppOut, function, depOut;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves `i` past it. For an option that
        // comes last it returns false, and the chain below then falls through to Usage, since the
        // script branch refuses a leading dash.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        // Only -I and -l go through `v`; the other options are stored straight into their
        // variables, which is why their branches are empty. The language is read with base 0, so
        // 0x409 and 1033 mean the same.
        std::string v;
        if (arg == "-I" && value(v))
            options.includeDirs.push_back(v);
        else if (arg == "-l" && value(v))
            options.language = static_cast<std::uint16_t>(std::stoul(v, nullptr, 0));
        else if (arg == "-o" && value(resOut)) {
        } else if (arg == "--cpp" && value(cppOut)) {
        } else if (arg == "--function" && value(function)) {
        } else if (arg == "--depfile" && value(depOut)) {
        } else if (!arg.empty() && arg[0] != '-' && script.empty())
            script = arg;
        else
            return Usage();
    }
    if (script.empty() || (!cppOut.empty() && function.empty()))
        return Usage();

    // Paths that were read, for the dependency file. Being a set, it lists a file that was read
    // twice only once, and in sorted order.
    std::set<std::string> read;
    const rc::FileReader reader = [&](const std::string& path, std::string& bytes) {
        if (!ReadWhole(path, bytes))
            return false;
        read.insert(path);
        return true;
    };
    const rc::CompileResult result = rc::Compile(script, options, reader);
    if (!result.ok) {
        std::cerr << result.error << "\n";
        return 1;
    }
    // Reached only after a successful compile, so a faulty script leaves earlier output files as
    // they were. Both outputs are made from these same bytes.
    const std::vector<std::uint8_t> bytes = rc::WriteResourceFile(result.resources);
    if (!resOut.empty() && !WriteWhole(resOut, std::string(bytes.begin(), bytes.end()))) {
        std::cerr << "quintara-rc: cannot write " << resOut << "\n";
        return 1;
    }
    if (!cppOut.empty() && !WriteWhole(cppOut, rc::WriteSource(bytes, function, script))) {
        std::cerr << "quintara-rc: cannot write " << cppOut << "\n";
        return 1;
    }
    if (!depOut.empty()) {
        // The rule's target is the C++ file when there is one, otherwise the resource file, as in
        // "out.cpp: app.rc icon.ico".
        std::string rule = (cppOut.empty() ? resOut : cppOut) + ":";
        for (const auto& path : read)
            rule += " " + path;
        if (!WriteWhole(depOut, rule + "\n")) {
            std::cerr << "quintara-rc: cannot write " << depOut << "\n";
            return 1;
        }
    }
    return 0;
}
