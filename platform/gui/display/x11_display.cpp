#include "platform/gui/display/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/display/x11_keys.h"

namespace platform::gui::display {

struct X11Display::Connection {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    Atom deleteWindow = 0;
    Atom wmProtocols = 0;
    Atom netWmName = 0;
    Atom utf8 = 0;
    Atom motifHints = 0;
    GC gc = nullptr;
    ~Connection() {
        if (display) {
            if (gc)
                XFreeGC(display, gc);
            XCloseDisplay(display);
        }
    }
};

namespace {

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

unsigned Size(LONG v) {
    return v > 0 ? static_cast<unsigned>(v) : 1u;
}

} // namespace

std::unique_ptr<X11Display> X11Display::Open(const std::string& name) {
    std::unique_ptr<X11Display> self(new X11Display());
    self->x_ = std::make_unique<Connection>();
    Connection& x = *self->x_;
    x.display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!x.display)
        return nullptr;
    x.screen = DefaultScreen(x.display);
    x.root = RootWindow(x.display, x.screen);
    x.visual = DefaultVisual(x.display, x.screen);
    x.depth = DefaultDepth(x.display, x.screen);
    // Pixels go over as they are (0x00RRGGBB): a 24-bit true-colour screen is required.
    if (x.depth < 24 || x.visual->red_mask != 0xFF0000 || x.visual->green_mask != 0x00FF00 ||
        x.visual->blue_mask != 0x0000FF)
        return nullptr;
    x.deleteWindow = XInternAtom(x.display, "WM_DELETE_WINDOW", False);
    x.wmProtocols = XInternAtom(x.display, "WM_PROTOCOLS", False);
    x.netWmName = XInternAtom(x.display, "_NET_WM_NAME", False);
    x.utf8 = XInternAtom(x.display, "UTF8_STRING", False);
    x.motifHints = XInternAtom(x.display, "_MOTIF_WM_HINTS", False);
    x.gc = XCreateGC(x.display, x.root, 0, nullptr);
    return self;
}

X11Display::~X11Display() {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, window] : windows_)
        XDestroyWindow(x_->display, window);
    windows_.clear();
}

bool X11Display::Show(ULONG_PTR id, const RECT& r, std::u16string_view title) {
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& x = *x_;
    auto found = windows_.find(id);
    Window window;
    if (found == windows_.end()) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(x.display, x.screen);
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | KeyPressMask | KeyReleaseMask |
                                StructureNotifyMask;
        window = XCreateWindow(x.display, x.root, r.left, r.top, Size(r.right - r.left),
                               Size(r.bottom - r.top), 0, x.depth, InputOutput, x.visual,
                               CWBackPixel | CWEventMask, &attributes);
        XSetWMProtocols(x.display, window, &x.deleteWindow, 1);
        // The window draws its own frame: no decorations from the X window manager.
        const long hints[5] = {2, 0, 0, 0, 0};
        XChangeProperty(x.display, window, x.motifHints, x.motifHints, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), 5);
        windows_[id] = window;
        ids_[window] = id;
    } else {
        window = found->second;
    }
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = r.left;
    size.y = r.top;
    size.width = static_cast<int>(Size(r.right - r.left));
    size.height = static_cast<int>(Size(r.bottom - r.top));
    XSetWMNormalHints(x.display, window, &size);
    const std::string name = Utf8(title);
    XStoreName(x.display, window, name.c_str());
    XChangeProperty(x.display, window, x.netWmName, x.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()),
                    static_cast<int>(name.size()));
    XMoveResizeWindow(x.display, window, r.left, r.top, Size(r.right - r.left),
                      Size(r.bottom - r.top));
    XMapRaised(x.display, window);
    XFlush(x.display);
    return true;
}

void X11Display::Hide(ULONG_PTR id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found != windows_.end()) {
        XUnmapWindow(x_->display, found->second);
        XFlush(x_->display);
    }
}

void X11Display::Destroy(ULONG_PTR id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return;
    XDestroyWindow(x_->display, found->second);
    XFlush(x_->display);
    ids_.erase(found->second);
    shaped_.erase(id);
    windows_.erase(found);
}

void X11Display::Present(ULONG_PTR id, const gdi::Surface& pixels, const RECT& part) {
    const int left = std::max<int>(0, part.left), top = std::max<int>(0, part.top);
    const int right = std::min<int>(pixels.Width(), part.right);
    const int bottom = std::min<int>(pixels.Height(), part.bottom);
    if (right <= left || bottom <= top || pixels.Mono())
        return;
    const int width = right - left, height = bottom - top;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return;
    Connection& x = *x_;
    // XDestroyImage frees the data with free().
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
    if (!data)
        return;
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::size_t>(y) * width * 4, pixels.Row(top + y) + left * 4,
                    static_cast<std::size_t>(width) * 4);
    XImage* image =
        XCreateImage(x.display, x.visual, static_cast<unsigned>(x.depth), ZPixmap, 0, data,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!image) {
        std::free(data);
        return;
    }
    XPutImage(x.display, found->second, x.gc, image, 0, 0, left, top, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
    XFlush(x.display);
}

void X11Display::SetShape(ULONG_PTR id, const std::vector<RECT>* rects) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return;
    Connection& x = *x_;
    if (rects == nullptr) {
        if (shaped_.erase(id) != 0)
            XShapeCombineMask(x.display, found->second, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> boxes;
        boxes.reserve(rects->size());
        for (const RECT& r : *rects)
            if (r.right > r.left && r.bottom > r.top)
                boxes.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                           static_cast<unsigned short>(r.right - r.left),
                                           static_cast<unsigned short>(r.bottom - r.top)});
        XShapeCombineRectangles(x.display, found->second, ShapeBounding, 0, 0, boxes.data(),
                                static_cast<int>(boxes.size()), ShapeSet, Unsorted);
        shaped_.insert(id);
    }
    XFlush(x.display);
}

std::unique_ptr<gdi::Surface> X11Display::GrabScreen(const RECT& area) {
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& x = *x_;
    const int width = std::max<int>(1, area.right - area.left);
    const int height = std::max<int>(1, area.bottom - area.top);
    XImage* image = XGetImage(x.display, x.root, area.left, area.top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return nullptr;
    auto surface = std::make_unique<gdi::Surface>(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int xx = 0; xx < width; ++xx)
            surface->Set(xx, y, static_cast<gdi::Pixel>(XGetPixel(image, xx, y) & 0xFFFFFF));
    XDestroyImage(image);
    return surface;
}

std::unique_ptr<gdi::Surface> X11Display::Grab(ULONG_PTR id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return nullptr;
    Connection& x = *x_;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display, found->second, &attributes))
        return nullptr;
    XImage* image =
        XGetImage(x.display, found->second, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return nullptr;
    auto surface = std::make_unique<gdi::Surface>(attributes.width, attributes.height, 32);
    for (int y = 0; y < attributes.height; ++y)
        for (int xx = 0; xx < attributes.width; ++xx)
            surface->Set(xx, y, static_cast<gdi::Pixel>(XGetPixel(image, xx, y) & 0xFFFFFF));
    XDestroyImage(image);
    return surface;
}

unsigned long X11Display::XWindowOf(ULONG_PTR id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    return found == windows_.end() ? 0 : found->second;
}

void X11Display::Sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    XSync(x_->display, False);
}

void X11Display::Start(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable())
        return;
    listener_ = std::move(listener);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

void X11Display::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
    }
    thread_.join();
}

void X11Display::Run() {
    const int fd = ConnectionNumber(x_->display);
    for (;;) {
        std::vector<DisplayEvent> events;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            while (XPending(x_->display) > 0) {
                XEvent event;
                XNextEvent(x_->display, &event);
                Translate(&event, events);
            }
        }
        for (const DisplayEvent& e : events)
            listener_(e);
        if (events.empty()) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
}

void X11Display::Translate(void* raw, std::vector<DisplayEvent>& out) {
    auto* event = static_cast<XEvent*>(raw);
    auto found = ids_.find(event->xany.window);
    if (found == ids_.end())
        return;
    DisplayEvent e;
    e.window = found->second;
    auto modifiers = [&](unsigned state) {
        e.shift = state & ShiftMask;
        e.control = state & ControlMask;
        e.alt = state & Mod1Mask;
    };
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = event->xbutton;
        e.screen = POINT{b.x_root, b.y_root};
        modifiers(b.state);
        if (b.button == 4 || b.button == 5) {
            if (event->type == ButtonRelease)
                return;
            e.kind = DisplayEvent::Kind::Wheel;
            e.wheel = b.button == 4 ? 120 : -120;
        } else if (b.button >= 1 && b.button <= 3) {
            e.kind = event->type == ButtonPress ? DisplayEvent::Kind::ButtonDown
                                                : DisplayEvent::Kind::ButtonUp;
            e.button = static_cast<int>(b.button);
        } else {
            return;
        }
        break;
    }
    case MotionNotify:
        e.kind = DisplayEvent::Kind::MouseMove;
        e.screen = POINT{event->xmotion.x_root, event->xmotion.y_root};
        modifiers(event->xmotion.state);
        break;
    case KeyPress:
    case KeyRelease: {
        char text[8] = {};
        KeySym keysym = 0;
        const int n = XLookupString(&event->xkey, text, sizeof(text), &keysym, nullptr);
        e.kind = event->type == KeyPress ? DisplayEvent::Kind::KeyDown : DisplayEvent::Kind::KeyUp;
        e.virtualKey = VirtualKeyOf(keysym);
        if (n == 1 && static_cast<unsigned char>(text[0]) < 0x80)
            e.character = static_cast<WCHAR>(text[0]);
        e.screen = POINT{event->xkey.x_root, event->xkey.y_root};
        modifiers(event->xkey.state);
        if (e.virtualKey == 0 && e.character == 0)
            return;
        break;
    }
    case ClientMessage:
        if (static_cast<Atom>(event->xclient.data.l[0]) != x_->deleteWindow)
            return;
        e.kind = DisplayEvent::Kind::Close;
        break;
    default:
        return;
    }
    out.push_back(e);
}

bool X11Display::SendClick(ULONG_PTR id, POINT p, int button) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return false;
    Connection& x = *x_;
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x.display, found->second, x.root, p.x, p.y, &rootX, &rootY, &child);
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        XButtonEvent& b = event.xbutton;
        b.type = type;
        b.display = x.display;
        b.window = found->second;
        b.root = x.root;
        b.subwindow = 0;
        b.x = p.x;
        b.y = p.y;
        b.x_root = rootX;
        b.y_root = rootY;
        b.button = static_cast<unsigned>(button);
        b.same_screen = True;
        b.state = type == ButtonRelease ? Button1Mask << (button - 1) : 0;
        if (!XSendEvent(x.display, found->second, True,
                        type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event))
            return false;
    }
    XFlush(x.display);
    return true;
}

bool X11Display::SendPointer(ULONG_PTR id, POINT screen, int button, bool press) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return false;
    Connection& x = *x_;
    int windowX = 0, windowY = 0;
    Window child = 0;
    XTranslateCoordinates(x.display, x.root, found->second, screen.x, screen.y, &windowX, &windowY,
                          &child);
    XEvent event{};
    long mask = PointerMotionMask;
    if (button == 0) {
        XMotionEvent& m = event.xmotion;
        m.type = MotionNotify;
        m.display = x.display;
        m.window = found->second;
        m.root = x.root;
        m.x = windowX;
        m.y = windowY;
        m.x_root = screen.x;
        m.y_root = screen.y;
        m.same_screen = True;
    } else {
        XButtonEvent& b = event.xbutton;
        b.type = press ? ButtonPress : ButtonRelease;
        b.display = x.display;
        b.window = found->second;
        b.root = x.root;
        b.x = windowX;
        b.y = windowY;
        b.x_root = screen.x;
        b.y_root = screen.y;
        b.button = static_cast<unsigned>(button);
        b.same_screen = True;
        b.state = press ? 0 : Button1Mask << (button - 1);
        mask = press ? ButtonPressMask : ButtonReleaseMask;
    }
    const bool sent = XSendEvent(x.display, found->second, True, mask, &event) != 0;
    XFlush(x.display);
    return sent;
}

bool X11Display::RequestClose(ULONG_PTR id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end())
        return false;
    Connection& x = *x_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = x.display;
    event.xclient.window = found->second;
    event.xclient.message_type = x.wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.deleteWindow);
    const bool sent = XSendEvent(x.display, found->second, False, NoEventMask, &event) != 0;
    XFlush(x.display);
    return sent;
}

} // namespace platform::gui::display
