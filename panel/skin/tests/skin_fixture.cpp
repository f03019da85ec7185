// The skin tests' machine and its system libraries.
#include "panel/skin/tests/skin_fixture.h"

#include "panel/skin/cool_bitmap.h"
#include "panel/skin/cool_dc.h"
#include "platform/gui/capture/input_script.h"

std::span<const unsigned char> SkinTestResources();

namespace skin_test {

std::vector<GradientCall>& GradientCalls() {
    static std::vector<GradientCall> calls;
    return calls;
}

namespace {

BOOL RecordingGradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh,
                           ULONG ulMode) {
    GradientCall call;
    call.vertices.assign(pVertex, pVertex + nVertex);
    const ULONG perElement = ulMode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
    const auto* mesh = static_cast<const ULONG*>(pMesh);
    call.mesh.assign(mesh, mesh + nMesh * perElement);
    call.mode = ulMode;
    GradientCalls().push_back(std::move(call));
    return GradientFill(hdc, pVertex, nVertex, pMesh, nMesh, ulMode);
}

platform::win32::Image Library(const char16_t* path,
                               std::vector<platform::win32::ImageExport> exports) {
    platform::win32::Image image;
    image.path = path;
    image.shared = true;
    image.exports = std::move(exports);
    return image;
}

} // namespace

void SkinTest::SetUp() {
    DialogTest::SetUp();
    GradientCalls().clear();
    RegisterProgram(u"C:\\Test\\skin.exe", SkinTestResources());
    // Each test is a new process of the toolkit: the version level is asked again.
    CCoolDC::ForgetVersionLevel();
    CCoolBitmap::ForgetVersionLevel();
}

void SkinTest::UseLibraries(Libraries libraries) {
    if (libraries.msimg32) {
        std::vector<platform::win32::ImageExport> exports = {
            {"GradientFill", AsExport(&RecordingGradientFill)}};
        if (!libraries.msimg32GradientOnly) {
            exports.push_back({"AlphaBlend", AsExport(&AlphaBlend)});
            exports.push_back({"TransparentBlt", AsExport(&TransparentBlt)});
        }
        win32_.Images().Register(
            Library(u"C:\\Windows\\System32\\msimg32.dll", std::move(exports)));
    }
    if (libraries.user32)
        win32_.Images().Register(
            Library(u"C:\\Windows\\System32\\user32.dll",
                    {{"SetLayeredWindowAttributes", AsExport(&SetLayeredWindowAttributes)}}));
}

void SkinTest::UseSystem(DWORD platformId, DWORD major, DWORD minor) {
    platform::win32::OsProfile os;
    os.platformId = platformId;
    os.major = major;
    os.minor = minor;
    win32_.SetOs(os);
}

namespace {

// A host paints its client area in the colour kept in its user data.
LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) {
        RECT client{};
        GetClientRect(hwnd, &client);
        HBRUSH brush =
            CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

HWND MakeHost(int width, int height, COLORREF background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = u"QxSkinHost";
    RegisterClassExW(&wc); // once per program; a second registration fails harmlessly
    HWND host = CreateWindowExW(0, u"QxSkinHost", u"Skin", WS_POPUP, 0, 0, width, height, nullptr,
                                nullptr, nullptr, nullptr);
    SetWindowLongPtrW(host, GWLP_USERDATA, static_cast<LONG_PTR>(background));
    ShowWindow(host, SW_SHOW);
    return host;
}

void Settle(HWND window) {
    platform::gui::capture::InputScript(window).Settle();
}

COLORREF CapturedPixel(HWND top, HWND child, int x, int y) {
    POINT p{x, y};
    if (child != nullptr)
        MapWindowPoints(child, top, &p, 1);
    const auto capture = platform::gui::capture::CaptureWindow(top);
    if (!capture || p.x < 0 || p.y < 0 || p.x >= capture->Width() || p.y >= capture->Height())
        return CLR_INVALID;
    return platform::gui::gdi::ColorOf(capture->Get(p.x, p.y));
}

} // namespace skin_test
