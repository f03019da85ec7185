// Text streams on the machine's files.
#include "platform/win32/crt_file.h"

#include <cerrno>
#include <cwchar>
#include <string>

#include "platform/win32/file_paths.h"
#include "platform/win32/winerror.h"

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
    if (filename == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string hostMode;
    switch (mode[0]) {
    case u'r':
    case u'w':
    case u'a':
        hostMode.push_back(static_cast<char>(mode[0]));
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    bool update = false;
    for (const WCHAR* c = mode + 1; *c != 0; ++c) {
        if (*c == u'+' && !update)
            update = true;
        else if (*c != u't' && *c != u'c' && *c != u'n') {
            errno = EINVAL;
            return nullptr;
        }
    }
    // The host stream is binary: the text conversion is fputws's.
    hostMode += update ? "+b" : "b";
    platform::win32::HostFile file;
    const DWORD error = platform::win32::ResolveFile(filename, &file);
    if (error != ERROR_SUCCESS) {
        errno = error == ERROR_INVALID_NAME ? EINVAL : ENOENT;
        return nullptr;
    }
    if (file.directory || (!file.exists && mode[0] == u'r')) {
        errno = file.directory ? EACCES : ENOENT;
        return nullptr;
    }
    FILE* stream = std::fopen(file.path.c_str(), hostMode.c_str());
    if (stream == nullptr)
        errno = EACCES;
    return stream;
}

int fputws(const WCHAR* str, FILE* stream) {
    if (str == nullptr || stream == nullptr) {
        errno = EINVAL;
        return WEOF;
    }
    std::string text;
    for (const WCHAR* c = str; *c != 0; ++c) {
        if (*c == u'\n')
            text += "\r\n";
        else
            text.push_back(*c <= 0xFF ? static_cast<char>(*c) : '?');
    }
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        errno = EIO;
        return WEOF;
    }
    return 0;
}
