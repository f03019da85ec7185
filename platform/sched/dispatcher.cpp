#include "platform/sched/dispatcher.h"

namespace platform::sched {

const char* ObjectTypeName(ObjectType type) {
    switch (type) {
    case ObjectType::NotificationEvent:
        return "NotificationEvent";
    case ObjectType::SynchronizationEvent:
        return "SynchronizationEvent";
    case ObjectType::Mutant:
        return "Mutant";
    case ObjectType::Semaphore:
        return "Semaphore";
    case ObjectType::NotificationTimer:
        return "NotificationTimer";
    case ObjectType::SynchronizationTimer:
        return "SynchronizationTimer";
    case ObjectType::Thread:
        return "Thread";
    case ObjectType::Process:
        return "Process";
    case ObjectType::Invalid:
        break;
    }
    return "InvalidObject";
}

} // namespace platform::sched
