// The machine's window manager: every window, window class and thread message queue, under
// one lock. One per machine, created after the Win32 subsystem and destroyed after no program
// can call it any more (before the subsystem, or after it has joined the threads); the
// window routines of winuser.h use the current one. The lock is never held while a window
// procedure runs or a thread waits.
//
// Layers built on it (painting, non-client area, input, display) use this interface: the
// default handling of a message is a table they can extend (SetDefaultHandler), a window
// carries data per layer (Window::layers), the painting layer marks windows with something
// to paint (SetPaintPending), and the input layer queues hardware input to a thread
// (PostInput), which GetMessageW takes after posted messages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/class_table.h"
#include "platform/gui/thread_queue.h"
#include "platform/gui/window.h"
#include "platform/win32/device_notifications.h"
#include "platform/win32/subsystem.h"

namespace platform::gui {

using DefaultHandler = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

class WindowManager final : public win32::DeviceEventRecipients {
public:
    explicit WindowManager(win32::Subsystem& subsystem);
    // Destroys what is left without calling window procedures.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // The current window manager; stops the machine when there is none.
    static WindowManager& Current();
    static WindowManager* TryCurrent();

    using Guard = std::unique_lock<std::mutex>;
    Guard Lock() { return Guard(mutex_); }

    // Windows (lock held). Null for a handle that names no window.
    Window* FindLocked(HWND handle) const;
    // The same, with the last error set to ERROR_INVALID_WINDOW_HANDLE when there is none.
    Window* RequireLocked(HWND handle) const;
    HWND Desktop() const { return desktop_; }
    HWND MessageRoot() const { return messageRoot_; }
    // A new window record with its handle, linked into nothing yet.
    Window* AllocateLocked();
    // Unlinks a window record (its children must be gone) and frees its handle; the record is
    // handed back, for the caller to destroy once the lock is released (a window's layer data
    // may take other locks, such as GDI's, which is taken before this one).
    [[nodiscard]] std::unique_ptr<Window> FreeLocked(Window* window);
    // Links `window` among its parent's children: top-level windows at the top of their group
    // (topmost windows stay above the others), children at the bottom, as Windows does.
    void LinkLocked(Window* window);
    void UnlinkLocked(Window* window);
    // Whether `child` lies below `ancestor` in the window tree.
    bool IsDescendantLocked(HWND ancestor, HWND child) const;
    // Every window of a thread, parents before children.
    std::vector<HWND> WindowsOfThreadLocked(DWORD threadId) const;

    ClassTable& Classes() { return classes_; }

    // Queues (lock held). The calling program thread's queue, made on first use; null for a
    // thread that is no program's.
    std::shared_ptr<ThreadQueue> CurrentQueueLocked();
    std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD threadId) const;
    // The same for routines only a program's thread may call: stops the machine otherwise.
    std::shared_ptr<ThreadQueue> RequireQueueLocked(const char* routine);

    // Default handling of messages: DefWindowProcW calls the handler of the message, if any.
    // Returns the handler it replaces, so that a layer can chain to it.
    DefaultHandler SetDefaultHandler(UINT message, DefaultHandler handler);
    DefaultHandler FindDefaultHandler(UINT message) const;

    // The screen (the desktop window's rectangle), 1024 x 768 unless set.
    RECT Screen() const;
    void SetScreenSize(LONG width, LONG height);

    // Screen coordinates of a window's rectangle and of its client area's origin.
    RECT ScreenRectLocked(const Window& window) const;
    POINT ClientOriginLocked(const Window& window) const;

    // Observers of what happens to windows (the painting and display layers invalidate and
    // show what changed). They run in the thread that made the change, without the lock.
    struct WindowChange {
        enum class Kind { Created, Destroying, Moved, Shown, Hidden, StyleChanged };
        Kind kind;
        HWND hwnd;
        RECT oldScreenRect; // Moved: where the window was
    };
    int AddObserver(std::function<void(const WindowChange&)> observer);
    void RemoveObserver(int token);
    void Notify(const WindowChange& change);

    // TranslateMessageW's work is the input layer's; without it no message is translated.
    using Translator = BOOL (*)(const MSG*);
    void SetTranslator(Translator translator);
    Translator GetTranslator() const;

    // Keyboard input belongs to the focus at the moment a thread reads it, not when it was
    // queued: the input layer's router names the window a queued key message goes to. Called
    // with the lock held; without a router a key keeps the window it was queued for.
    using KeyRouter = HWND (*)(WindowManager& manager, DWORD threadId, HWND queued);
    void SetKeyRouter(KeyRouter router);
    KeyRouter KeyRouterLocked() const { return keyRouter_; }

    // Layers' interface.
    void SetPaintPending(HWND window, bool pending);
    // Queues a hardware input message for a thread; false when it has no queue.
    bool PostInput(DWORD threadId, const MSG& message);
    POINT CursorPos() const;
    POINT CursorPosLocked() const { return cursor_; }
    void SetCursorPos(POINT position);

    // Device notifications for windows (win32::DeviceNotifications): WM_DEVICECHANGE with the
    // event and its record, queued for the window's thread like a sent message whose sender
    // does not wait.
    bool IsRecipient(HANDLE recipient) override;
    bool Deliver(HANDLE recipient, DWORD event, win32::DeviceRecord record) override;

    // Sends to a window of another thread and lets that thread answer (send_message.cpp).
    // Used by the routines of winuser.h.
    struct SendResult {
        bool delivered = false; // the receiver handled it
        bool timedOut = false;
        LRESULT result = 0;
    };
    SendResult SendToThread(Guard& guard, Window* target, UINT message, WPARAM wParam,
                            LPARAM lParam, UINT flags, std::optional<LONGLONG> deadline,
                            std::shared_ptr<void> owned);
    // Queues a notification for another thread's window: no answer is awaited.
    bool NotifyThread(Window* target, UINT message, WPARAM wParam, LPARAM lParam,
                      std::shared_ptr<void> owned);
    // Handles the messages other threads sent to the calling thread; false when none were
    // waiting. Takes and gives back the lock.
    bool HandleSentMessages(Guard& guard, const std::shared_ptr<ThreadQueue>& queue);

private:
    void ThreadEnded();
    void DropQueueLocked(const std::shared_ptr<ThreadQueue>& queue);

    win32::Subsystem& subsystem_;
    int exitObserver_ = 0;
    mutable std::mutex mutex_;
    // Window records by slot; a handle is (uniqueness << 16) | (slot + kFirstSlot).
    std::vector<std::unique_ptr<Window>> slots_;
    std::vector<WORD> uniqueness_;
    std::vector<size_t> freeSlots_;
    HWND desktop_ = nullptr;
    HWND messageRoot_ = nullptr;
    ClassTable classes_;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues_;
    std::map<UINT, DefaultHandler> defaults_;
    LONG screenWidth_ = 1024;
    LONG screenHeight_ = 768;
    POINT cursor_{};
    std::map<int, std::function<void(const WindowChange&)>> observers_;
    int nextObserver_ = 1;
    Translator translator_ = nullptr;
    KeyRouter keyRouter_ = nullptr;
};

} // namespace platform::gui
