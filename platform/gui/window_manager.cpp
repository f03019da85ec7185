#include "platform/gui/window_manager.h"

#include <algorithm>
#include <atomic>

#include "platform/gui/default_procedure.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_thread.h"

namespace platform::gui {
namespace {

std::atomic<WindowManager*> gCurrent{nullptr};

// Handles are (uniqueness << 16) | (slot + kFirstSlot): never 0, 1, 0xFFFF or a negative
// special value, and a destroyed window's handle is not reused at once.
constexpr size_t kFirstSlot = 0x20;
constexpr size_t kMaxSlots = 0xFFFF - kFirstSlot;

HWND MakeHandle(size_t slot, WORD uniqueness) {
    return reinterpret_cast<HWND>((static_cast<ULONG_PTR>(uniqueness) << 16) | (slot + kFirstSlot));
}

bool IsTopmost(const Window& window) {
    return (window.exStyle & WS_EX_TOPMOST) != 0;
}

DWORD InputBits(UINT message) {
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST)
        return QS_KEY;
    if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE)
        return QS_MOUSEMOVE;
    return QS_MOUSEBUTTON;
}

} // namespace

ThreadQueue::ThreadQueue(DWORD thread, DWORD process) : threadId(thread), processId(process) {
    sched::InitializeEvent(&wake, false, false);
    wake.Header.Name = "message queue";
}

void ThreadQueue::Wake(DWORD bits) {
    changed |= bits;
    kernel::CurrentScheduler().SetEvent(&wake);
}

void AnswerSent(SentMessage& sent, LRESULT result, bool failed) {
    if (sent.done)
        return;
    sent.result = result;
    sent.failed = failed;
    sent.done = true;
    kernel::CurrentScheduler().SetEvent(&sent.replied);
}

WindowManager::WindowManager(win32::Subsystem& subsystem) : subsystem_(subsystem) {
    WindowManager* expected = nullptr;
    if (!gCurrent.compare_exchange_strong(expected, this))
        kernel::VerifierStop("WINDOW_MANAGER_ALREADY_ACTIVE",
                             "a second window manager was created while one is active");
    auto guard = Lock();
    Window* desktop = AllocateLocked();
    desktop->state = Window::State::Live;
    desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    desktop->windowRect = desktop->clientRect = RECT{0, 0, screenWidth_, screenHeight_};
    desktop_ = desktop->handle;
    Window* root = AllocateLocked();
    root->state = Window::State::Live;
    root->style = WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    messageRoot_ = root->handle;
    guard.unlock();
    InstallCoreDefaults(*this);
    if (auto* notifications = win32::DeviceNotifications::TryCurrent())
        notifications->SetWindows(this);
    exitObserver_ = subsystem_.AddThreadExitObserver([this] { ThreadEnded(); });
}

WindowManager::~WindowManager() {
    if (auto* notifications = win32::DeviceNotifications::TryCurrent())
        notifications->SetWindows(nullptr);
    // A subsystem destroyed first has joined every thread and dropped its observers.
    if (win32::Subsystem::TryCurrent() == &subsystem_)
        subsystem_.RemoveThreadExitObserver(exitObserver_);
    {
        auto guard = Lock();
        for (auto& [id, queue] : queues_)
            DropQueueLocked(queue);
        queues_.clear();
        slots_.clear();
    }
    gCurrent.store(nullptr);
}

WindowManager& WindowManager::Current() {
    WindowManager* current = gCurrent.load(std::memory_order_acquire);
    if (current == nullptr)
        kernel::VerifierStop("NO_WINDOW_MANAGER",
                             "a window routine was called while no window manager exists");
    return *current;
}

WindowManager* WindowManager::TryCurrent() {
    return gCurrent.load(std::memory_order_acquire);
}

Window* WindowManager::FindLocked(HWND handle) const {
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    const size_t low = value & 0xFFFF;
    if ((value >> 32) != 0 || low < kFirstSlot || low - kFirstSlot >= slots_.size())
        return nullptr;
    const size_t slot = low - kFirstSlot;
    if (uniqueness_[slot] != (value >> 16) || !slots_[slot])
        return nullptr;
    return slots_[slot].get();
}

Window* WindowManager::RequireLocked(HWND handle) const {
    Window* window = FindLocked(handle);
    if (window == nullptr)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

Window* WindowManager::AllocateLocked() {
    size_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        if (slots_.size() >= kMaxSlots)
            return nullptr;
        slot = slots_.size();
        slots_.emplace_back();
        uniqueness_.push_back(0);
    }
    // Uniqueness runs 1..0x7FFF, so a handle's top bit stays clear.
    uniqueness_[slot] = static_cast<WORD>(uniqueness_[slot] % 0x7FFF + 1);
    slots_[slot] = std::make_unique<Window>();
    slots_[slot]->handle = MakeHandle(slot, uniqueness_[slot]);
    return slots_[slot].get();
}

std::unique_ptr<Window> WindowManager::FreeLocked(Window* window) {
    UnlinkLocked(window);
    if (window->windowClass)
        --window->windowClass->windows;
    const size_t slot = (reinterpret_cast<ULONG_PTR>(window->handle) & 0xFFFF) - kFirstSlot;
    std::unique_ptr<Window> record = std::move(slots_[slot]);
    freeSlots_.push_back(slot);
    return record;
}

void WindowManager::LinkLocked(Window* window) {
    Window* parent = FindLocked(window->parent);
    if (parent == nullptr)
        return;
    auto& list = parent->children;
    if (window->style & WS_CHILD) {
        list.push_back(window->handle);
        return;
    }
    // Top-level: above every window of its group.
    auto position = list.begin();
    if (!IsTopmost(*window))
        position = std::find_if(list.begin(), list.end(), [&](HWND other) {
            const Window* sibling = FindLocked(other);
            return sibling == nullptr || !IsTopmost(*sibling);
        });
    list.insert(position, window->handle);
}

void WindowManager::UnlinkLocked(Window* window) {
    if (Window* parent = FindLocked(window->parent))
        std::erase(parent->children, window->handle);
}

bool WindowManager::IsDescendantLocked(HWND ancestor, HWND child) const {
    const Window* window = FindLocked(child);
    while (window != nullptr && window->parent != nullptr) {
        if (window->parent == ancestor)
            return true;
        window = FindLocked(window->parent);
    }
    return false;
}

std::vector<HWND> WindowManager::WindowsOfThreadLocked(DWORD threadId) const {
    std::vector<HWND> found;
    std::vector<HWND> pending = {desktop_, messageRoot_};
    while (!pending.empty()) {
        const Window* window = FindLocked(pending.back());
        pending.pop_back();
        if (window == nullptr)
            continue;
        if (window->threadId == threadId && threadId != 0)
            found.push_back(window->handle);
        pending.insert(pending.end(), window->children.rbegin(), window->children.rend());
    }
    return found;
}

std::shared_ptr<ThreadQueue> WindowManager::CurrentQueueLocked() {
    const DWORD threadId = GetCurrentThreadId();
    if (const auto it = queues_.find(threadId); it != queues_.end())
        return it->second;
    if (win32::UserThread::Current() == nullptr)
        return nullptr;
    auto queue = std::make_shared<ThreadQueue>(threadId, GetCurrentProcessId());
    queues_[threadId] = queue;
    return queue;
}

std::shared_ptr<ThreadQueue> WindowManager::RequireQueueLocked(const char* routine) {
    auto queue = CurrentQueueLocked();
    if (!queue)
        kernel::VerifierStop("GUI_CALL_OUTSIDE_PROGRAM",
                             "%s was called by a thread that is no program's: only program "
                             "threads have message queues",
                             routine);
    return queue;
}

std::shared_ptr<ThreadQueue> WindowManager::QueueOfLocked(DWORD threadId) const {
    const auto it = queues_.find(threadId);
    return it == queues_.end() ? nullptr : it->second;
}

DefaultHandler WindowManager::SetDefaultHandler(UINT message, DefaultHandler handler) {
    auto guard = Lock();
    DefaultHandler& slot = defaults_[message];
    const DefaultHandler previous = slot;
    slot = handler;
    return previous;
}

DefaultHandler WindowManager::FindDefaultHandler(UINT message) const {
    std::lock_guard guard(mutex_);
    const auto it = defaults_.find(message);
    return it == defaults_.end() ? nullptr : it->second;
}

RECT WindowManager::Screen() const {
    std::lock_guard guard(mutex_);
    return RECT{0, 0, screenWidth_, screenHeight_};
}

void WindowManager::SetScreenSize(LONG width, LONG height) {
    auto guard = Lock();
    screenWidth_ = width;
    screenHeight_ = height;
    Window* desktop = FindLocked(desktop_);
    desktop->windowRect = desktop->clientRect = RECT{0, 0, width, height};
}

RECT WindowManager::ScreenRectLocked(const Window& window) const {
    RECT rect = window.windowRect;
    const Window* parent = FindLocked(window.parent);
    if (parent != nullptr) {
        const POINT origin = ClientOriginLocked(*parent);
        rect.left += origin.x;
        rect.right += origin.x;
        rect.top += origin.y;
        rect.bottom += origin.y;
    }
    return rect;
}

POINT WindowManager::ClientOriginLocked(const Window& window) const {
    POINT origin{window.clientRect.left, window.clientRect.top};
    for (const Window* parent = FindLocked(window.parent); parent != nullptr;
         parent = FindLocked(parent->parent)) {
        origin.x += parent->clientRect.left;
        origin.y += parent->clientRect.top;
    }
    return origin;
}

int WindowManager::AddObserver(std::function<void(const WindowChange&)> observer) {
    auto guard = Lock();
    observers_[nextObserver_] = std::move(observer);
    return nextObserver_++;
}

void WindowManager::RemoveObserver(int token) {
    auto guard = Lock();
    observers_.erase(token);
}

void WindowManager::Notify(const WindowChange& change) {
    std::vector<std::function<void(const WindowChange&)>> observers;
    {
        auto guard = Lock();
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer(change);
}

void WindowManager::SetTranslator(Translator translator) {
    auto guard = Lock();
    translator_ = translator;
}

void WindowManager::SetKeyRouter(KeyRouter router) {
    auto guard = Lock();
    keyRouter_ = router;
}

WindowManager::Translator WindowManager::GetTranslator() const {
    std::lock_guard guard(mutex_);
    return translator_;
}

void WindowManager::SetPaintPending(HWND handle, bool pending) {
    auto guard = Lock();
    Window* window = FindLocked(handle);
    if (window == nullptr || window->paintPending == pending)
        return;
    window->paintPending = pending;
    if (pending && window->queue)
        window->queue->Wake(QS_PAINT);
}

bool WindowManager::PostInput(DWORD threadId, const MSG& message) {
    auto guard = Lock();
    const auto queue = QueueOfLocked(threadId);
    if (!queue || queue->ended)
        return false;
    queue->input.push_back(message);
    queue->Wake(InputBits(message.message));
    return true;
}

POINT WindowManager::CursorPos() const {
    std::lock_guard guard(mutex_);
    return cursor_;
}

void WindowManager::SetCursorPos(POINT position) {
    auto guard = Lock();
    cursor_ = position;
}

bool WindowManager::IsRecipient(HANDLE recipient) {
    auto guard = Lock();
    const Window* window = FindLocked(static_cast<HWND>(recipient));
    return window != nullptr && window->queue != nullptr;
}

bool WindowManager::Deliver(HANDLE recipient, DWORD event, win32::DeviceRecord record) {
    auto guard = Lock();
    Window* window = FindLocked(static_cast<HWND>(recipient));
    if (window == nullptr)
        return false;
    const auto lParam = reinterpret_cast<LPARAM>(record->data());
    return NotifyThread(window, WM_DEVICECHANGE, event, lParam, std::move(record));
}

void WindowManager::DropQueueLocked(const std::shared_ptr<ThreadQueue>& queue) {
    queue->ended = true;
    // Senders waiting for this thread get their answer: it will never come.
    for (auto& sent : queue->incoming)
        AnswerSent(*sent, 0, true);
    queue->incoming.clear();
    queue->posted.clear();
    queue->input.clear();
    queue->timers.clear();
}

void WindowManager::ThreadEnded() {
    std::vector<std::unique_ptr<Window>> freed; // destroyed after the lock
    auto guard = Lock();
    const DWORD threadId = GetCurrentThreadId();
    const auto queue = QueueOfLocked(threadId);
    if (!queue)
        return;
    // The thread's windows go without messages: the program's code is done with them. Their
    // children go with them, whoever created those.
    std::vector<HWND> windows = WindowsOfThreadLocked(threadId);
    std::vector<HWND> doomed;
    for (HWND handle : windows) {
        std::vector<HWND> pending = {handle};
        while (!pending.empty()) {
            const HWND next = pending.back();
            pending.pop_back();
            if (std::find(doomed.begin(), doomed.end(), next) != doomed.end())
                continue;
            doomed.push_back(next);
            if (const Window* window = FindLocked(next))
                pending.insert(pending.end(), window->children.begin(), window->children.end());
        }
    }
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        if (Window* window = FindLocked(*it))
            freed.push_back(FreeLocked(window));
    DropQueueLocked(queue);
    queues_.erase(threadId);
}

} // namespace platform::gui
