#include "platform/win32/event_message.h"

#include "platform/base/wide_format.h"
#include "platform/kernel/registry_store.h"
#include "platform/win32/registry_text.h"
#include "platform/win32/subsystem.h"

namespace platform::win32 {
namespace {

using kernel::CurrentRegistry;
using kernel::RegistryRoot;
using kernel::RegistryStore;

// The message files a source registered in any log; empty when it has none.
std::vector<std::u16string> MessageFiles(std::u16string_view source) {
    RegistryStore& store = CurrentRegistry();
    RegistryStore::KeyRef logs;
    std::vector<std::u16string> files;
    if (!NT_SUCCESS(store.OpenKey(store.Root(RegistryRoot::LocalMachine), kEventLogKey, &logs)))
        return files;
    std::u16string log;
    for (ULONG index = 0; NT_SUCCESS(store.EnumerateSubkey(logs, index, &log)); ++index) {
        RegistryStore::KeyRef key;
        if (!NT_SUCCESS(store.OpenKey(logs, log + u"\\" + std::u16string(source), &key)))
            continue;
        // Several files are separated by semicolons.
        const std::u16string all = RegistryString(key, u"EventMessageFile");
        size_t start = 0;
        while (start <= all.size()) {
            const size_t end = std::min(all.find(u';', start), all.size());
            if (end > start)
                files.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        break;
    }
    return files;
}

std::optional<std::u16string> MessageOf(const std::vector<std::u16string>& files, DWORD id) {
    Subsystem* subsystem = Subsystem::TryCurrent();
    if (subsystem == nullptr)
        return std::nullopt;
    for (const auto& file : files) {
        const Image* image = subsystem->Images().Find(file);
        if (image == nullptr)
            continue;
        for (const ImageMessage& message : image->messages)
            if (message.id == id)
                return message.text;
    }
    return std::nullopt;
}

} // namespace

std::u16string InsertStrings(std::u16string_view text, const std::vector<std::u16string>& strings) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        size_t digits = 0;
        unsigned number = 0;
        while (digits < 2 && i + 1 + digits < text.size() && text[i + 1 + digits] >= u'0' &&
               text[i + 1 + digits] <= u'9') {
            number = number * 10 + (text[i + 1 + digits] - u'0');
            ++digits;
        }
        if (digits == 0 || number == 0 || number > strings.size()) {
            out += text[i];
            continue;
        }
        size_t next = i + 1 + digits;
        // A format such as !s! follows the number; the string goes in as it is.
        if (next < text.size() && text[next] == u'!') {
            const size_t close = text.find(u'!', next + 1);
            if (close != std::u16string_view::npos)
                next = close + 1;
        }
        out += strings[number - 1];
        i = next - 1;
    }
    return out;
}

std::u16string EventMessageText(const kernel::EventLogEntry& entry) {
    if (const auto message = MessageOf(MessageFiles(entry.source), entry.eventId))
        return InsertStrings(*message, entry.strings);
    WCHAR number[16];
    base::FormatWide(number, 16, u"%u", static_cast<unsigned>(entry.eventId & 0xFFFF));
    std::u16string text = u"The description for event id " + std::u16string(number) +
                          u" from source " + entry.source +
                          u" cannot be found. The following information was included with the "
                          u"event:";
    for (const auto& string : entry.strings)
        text += u"\r\n" + string;
    return text;
}

} // namespace platform::win32
