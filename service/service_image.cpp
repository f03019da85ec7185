#include "service/service_image.h"

#include "lib/wn/wn_event_messages.h"

platform::win32::Image ServiceImage(const char16_t* path) {
    platform::win32::Image image;
    image.path = path;
    image.is32Bit = true;
    image.wmain = QxQuintaraSvcMain;
    for (const WnEventMessage& message : kWnEventMessages)
        image.messages.push_back({message.id, message.text});
    return image;
}
