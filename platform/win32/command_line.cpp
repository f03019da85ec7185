#include "platform/win32/command_line.h"

#include <cstring>

#include "platform/win32/crt_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/heapapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

bool IsBlank(WCHAR c) {
    return c == u' ' || c == u'\t';
}

// argv[0]: no escapes, a quote only opens or closes.
std::size_t ProgramEnd(std::u16string_view line, std::u16string* program) {
    std::size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        const WCHAR c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsBlank(c))
            break;
        if (program != nullptr)
            *program += c;
    }
    return i;
}

} // namespace

std::u16string ProgramOfCommandLine(std::u16string_view commandLine) {
    std::u16string program;
    ProgramEnd(commandLine, &program);
    return program;
}

std::u16string_view CommandLineArguments(std::u16string_view commandLine) {
    std::size_t i = ProgramEnd(commandLine, nullptr);
    while (i < commandLine.size() && IsBlank(commandLine[i]))
        ++i;
    return commandLine.substr(i);
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
    std::vector<std::u16string> args;
    std::u16string program;
    std::size_t i = ProgramEnd(commandLine, &program);
    args.push_back(std::move(program));
    for (;;) {
        while (i < commandLine.size() && IsBlank(commandLine[i]))
            ++i;
        if (i >= commandLine.size())
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < commandLine.size() && (quoted || !IsBlank(commandLine[i]))) {
            std::size_t slashes = 0;
            while (i < commandLine.size() && commandLine[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i < commandLine.size() && commandLine[i] == u'"') {
                arg.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    arg += u'"';
                } else if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == u'"') {
                    arg += u'"'; // "" inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            arg.append(slashes, u'\\');
            if (slashes == 0 && i < commandLine.size())
                arg += commandLine[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace platform::win32

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (pNumArgs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args;
    if (lpCmdLine == nullptr || lpCmdLine[0] == 0) {
        WCHAR path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        args.emplace_back(path, length);
    } else {
        args = platform::win32::SplitCommandLine(std::u16string_view(lpCmdLine, wcslen(lpCmdLine)));
    }
    std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& arg : args)
        bytes += (arg.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes));
    if (block == nullptr)
        return nullptr;
    auto* pointers = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + (args.size() + 1) * sizeof(LPWSTR));
    for (std::size_t i = 0; i < args.size(); ++i) {
        pointers[i] = text;
        std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
        text += args[i].size() + 1;
    }
    pointers[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return pointers;
}
