#include "platform/kernel/completion_probe.h"

#include <atomic>

namespace platform::kernel {
namespace {

std::atomic<CompletionProbe*> gProbe{nullptr};

} // namespace

void SetCompletionProbe(CompletionProbe* probe) {
    gProbe.store(probe, std::memory_order_release);
}

CompletionProbe* CurrentCompletionProbe() {
    return gProbe.load(std::memory_order_acquire);
}

} // namespace platform::kernel
