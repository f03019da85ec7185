// A test program built as a per-process image: two globals that say when they are made and
// destroyed, a counter the entry point raises, and a named event that both instances share.
#include <string>

#include "platform/win32/windows.h"

namespace {

void Say(const char16_t* what, int value) {
    std::u16string line = what;
    line += u" ";
    line += std::u16string(1, static_cast<char16_t>(u'0' + value % 10));
    line += u";";
    OutputDebugStringW(line.c_str());
}

// Constructed before the entry point, in this order; destroyed after it, in the reverse one.
struct Announced {
    explicit Announced(const char16_t* name) : name(name) { Say(name, 0); }
    ~Announced() { Say(name, 9); }
    const char16_t* name;
};

Announced gFirst(u"first");
int gCounter = 0;
Announced gSecond(u"second");

} // namespace

// Raises the counter, waits until the test says go (both instances run at once then), raises
// it again and answers it. The named event is the machine's: the second instance finds it.
int TwiceMain(int argc, WCHAR** argv) {
    ++gCounter;
    Say(u"counter", gCounter);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"TwiceGo");
    Say(u"existed", GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
    WaitForSingleObject(go, INFINITE);
    CloseHandle(go);
    ++gCounter;
    Say(u"counter", gCounter);
    return gCounter * 10 + argc;
}
