// The instance of a machine-wide facility (registry, file system, event log, ...) that the
// Windows routines use: the one the machine installed, else a process-wide default.
#pragma once

#include <atomic>

namespace platform::base {

template <typename T>
class CurrentInstance {
public:
    T& Get() const {
        T* installed = installed_.load(std::memory_order_acquire);
        return installed != nullptr ? *installed : Default();
    }
    // Null goes back to the default. The caller keeps the instance alive while installed.
    void Set(T* instance) { installed_.store(instance, std::memory_order_release); }

private:
    static T& Default() {
        static T fallback;
        return fallback;
    }

    std::atomic<T*> installed_{nullptr};
};

} // namespace platform::base
