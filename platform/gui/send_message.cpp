// Messages sent between threads: the sender queues the message for the receiving thread and
// waits for its answer, taking the messages sent to itself meanwhile (so two threads that
// send to each other do not deadlock); the receiver handles sent messages whenever it looks
// at its queue.
#include <algorithm>

#include "platform/gui/window_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/user_thread.h"

namespace platform::gui {
namespace {

std::shared_ptr<SentMessage> NewSent(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     bool notify, std::shared_ptr<void> owned) {
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->notify = notify;
    sent->owned = std::move(owned);
    sched::InitializeEvent(&sent->replied, true, false);
    sent->replied.Header.Name = "sent message answer";
    return sent;
}

} // namespace

WindowManager::SendResult WindowManager::SendToThread(Guard& guard, Window* target, UINT message,
                                                      WPARAM wParam, LPARAM lParam, UINT flags,
                                                      std::optional<LONGLONG> deadline,
                                                      std::shared_ptr<void> owned) {
    const std::shared_ptr<ThreadQueue> receiver = target->queue;
    if (!receiver || receiver->ended)
        return {};
    const std::shared_ptr<ThreadQueue> self = CurrentQueueLocked();
    auto sent = NewSent(target->handle, message, wParam, lParam, false, std::move(owned));
    receiver->incoming.push_back(sent);
    receiver->Wake(QS_SENDMESSAGE);
    auto& scheduler = kernel::CurrentScheduler();
    for (;;) {
        if (sent->done)
            return SendResult{!sent->failed, false, sent->result};
        sched::DispatcherHeader* objects[2] = {&sent->replied.Header, nullptr};
        size_t count = 1;
        if (self && (flags & SMTO_BLOCK) == 0)
            objects[count++] = &self->wake.Header;
        guard.unlock();
        const sched::WaitResult waited =
            scheduler.Wait(std::span(objects, count), sched::WaitType::Any, deadline, false,
                           "SendMessage answer", true);
        if (waited.status == sched::WaitStatus::Terminated)
            win32::UserThread::EndHere(); // the receiver may still answer into `sent`
        guard.lock();
        if (sent->done)
            continue;
        if (waited.status == sched::WaitStatus::Timeout) {
            // A message the receiver has not taken yet is withdrawn: its parameters may point
            // into the sender's frame, which is about to go.
            std::erase(receiver->incoming, sent);
            return SendResult{false, true, 0};
        }
        if (waited.status == sched::WaitStatus::Satisfied && waited.index == 1)
            HandleSentMessages(guard, self);
    }
}

bool WindowManager::NotifyThread(Window* target, UINT message, WPARAM wParam, LPARAM lParam,
                                 std::shared_ptr<void> owned) {
    const std::shared_ptr<ThreadQueue> receiver = target->queue;
    if (!receiver || receiver->ended)
        return false;
    receiver->incoming.push_back(
        NewSent(target->handle, message, wParam, lParam, true, std::move(owned)));
    receiver->Wake(QS_SENDMESSAGE);
    return true;
}

bool WindowManager::HandleSentMessages(Guard& guard, const std::shared_ptr<ThreadQueue>& queue) {
    bool handled = false;
    while (!queue->incoming.empty()) {
        std::shared_ptr<SentMessage> sent = queue->incoming.front();
        queue->incoming.pop_front();
        handled = true;
        const Window* window = FindLocked(sent->hwnd);
        const WNDPROC proc = window != nullptr ? window->proc : nullptr;
        queue->handling.push_back(sent);
        guard.unlock();
        const LRESULT result = proc != nullptr ? CallWindowProcW(proc, sent->hwnd, sent->message,
                                                                 sent->wParam, sent->lParam)
                                               : 0;
        guard.lock();
        queue->handling.pop_back();
        AnswerSent(*sent, result, proc == nullptr);
    }
    return handled;
}

} // namespace platform::gui
