#include "diag/window_position.h"

#include <algorithm>

namespace {

constexpr LONG kSmallest = 50;
constexpr DWORD kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

// The key, opened (and made when missing) for reading and writing; closed by its owner.
class PositionKey {
public:
    explicit PositionKey(const WCHAR* path) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~PositionKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    PositionKey(const PositionKey&) = delete;
    PositionKey& operator=(const PositionKey&) = delete;

    bool IsOpen() const { return key_ != nullptr; }
    bool Read(const WCHAR* name, LONG* value) const {
        DWORD type = 0, data = 0, size = sizeof data;
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof data)
            return false;
        *value = static_cast<LONG>(data);
        return true;
    }
    bool Write(const WCHAR* name, LONG value) const {
        const DWORD data = static_cast<DWORD>(value);
        return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                              sizeof data) == ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
};

LONG Within(LONGLONG value, LONGLONG low, LONGLONG high) {
    return static_cast<LONG>(std::min(std::max(value, low), high));
}

} // namespace

RECT ClampWindowRect(LONGLONG left, LONGLONG top, LONGLONG right, LONGLONG bottom, LONG width,
                     LONG height) {
    RECT r{};
    r.left = Within(left, 0, width - kSmallest);
    r.top = Within(top, 0, height - kSmallest);
    r.right = Within(right, kSmallest, width);
    r.bottom = Within(bottom, kSmallest, height);
    if (r.right - r.left < kSmallest || r.bottom - r.top < kSmallest)
        r = RECT{width / 2 - 25, height / 2 - 25, width / 2 + 25, height / 2 + 25};
    return r;
}

RECT ClampToScreen(const RECT& rect) {
    return ClampWindowRect(rect.left, rect.top, rect.right, rect.bottom,
                           GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

bool ReadWindowPosition(const WCHAR* keyPath, RECT* rect) {
    PositionKey key(keyPath);
    LONG x = 0, y = 0, w = 0, h = 0;
    if (!key.IsOpen() || !key.Read(u"PosX", &x) || !key.Read(u"PosY", &y) ||
        !key.Read(u"Width", &w) || !key.Read(u"Height", &h))
        return false;
    *rect = ClampWindowRect(x, y, static_cast<LONGLONG>(x) + w, static_cast<LONGLONG>(y) + h,
                            GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return true;
}

bool WriteWindowPosition(const WCHAR* keyPath, const RECT& rect) {
    PositionKey key(keyPath);
    return key.IsOpen() && key.Write(u"PosX", rect.left) && key.Write(u"PosY", rect.top) &&
           key.Write(u"Width", rect.right - rect.left) &&
           key.Write(u"Height", rect.bottom - rect.top);
}
