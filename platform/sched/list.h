// Intrusive doubly linked lists with a sentinel head, as the kernel keeps them: the links
// live inside the listed objects, so listing needs no allocation. The kernel's LIST_ENTRY
// routines are built on these.
#pragma once

#include <cstddef>

namespace platform::sched {

struct ListEntry {
    ListEntry* Flink;
    ListEntry* Blink;
};

inline void ListInit(ListEntry* head) {
    head->Flink = head;
    head->Blink = head;
}

inline bool ListIsEmpty(const ListEntry* head) {
    return head->Flink == head;
}

// Links `entry` right after `position` (which may be the head).
inline void ListInsertAfter(ListEntry* position, ListEntry* entry) {
    ListEntry* next = position->Flink;
    entry->Flink = next;
    entry->Blink = position;
    next->Blink = entry;
    position->Flink = entry;
}

inline void ListInsertHead(ListEntry* head, ListEntry* entry) {
    ListInsertAfter(head, entry);
}

inline void ListInsertTail(ListEntry* head, ListEntry* entry) {
    ListInsertAfter(head->Blink, entry);
}

// Unlinks `entry`; true when the list it was on is empty afterwards.
inline bool ListRemove(ListEntry* entry) {
    ListEntry* next = entry->Flink;
    ListEntry* prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}

// Unlinks and returns the first entry; the head itself when the list is empty.
inline ListEntry* ListRemoveHead(ListEntry* head) {
    ListEntry* first = head->Flink;
    ListRemove(first);
    return first;
}

inline ListEntry* ListRemoveTail(ListEntry* head) {
    ListEntry* last = head->Blink;
    ListRemove(last);
    return last;
}

// The object that holds `entry` as its member at `offset` (use offsetof).
template <typename T>
T* ListContainer(ListEntry* entry, std::size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(entry) - offset);
}

} // namespace platform::sched
