#include "peers/ks_audio/buffer_ledger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/kernel/verifier.h"

namespace peers::ks_audio {

namespace {

std::size_t SlotOf(const ZENTOR_KS_BUFFER* buffer, std::size_t mask) {
    const auto key = reinterpret_cast<std::uintptr_t>(buffer) >> 4;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

// Whether every byte is 0: one pass that reads eight bytes at a time, stopping at the first
// 256-byte block with a set bit; only the last few bytes (fewer than eight) one at a time.
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        std::uint64_t any = 0;
        for (std::size_t j = 0; j < kBlock; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i + j, 8);
            any |= word;
        }
        if (any != 0)
            return false;
    }
    std::uint64_t any = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        any |= word;
    }
    for (; i < count; ++i)
        any |= bytes[i];
    return any == 0;
}

} // namespace

ZENTOR_KS_BUFFER* BufferLedger::Add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_.emplace_back();
    entry.index = entries_.size() - 1;
    entry.data.assign(bytes, 0);
    entry.descriptor.Address = reinterpret_cast<std::uintptr_t>(entry.data.data());
    entry.descriptor.Bytes = static_cast<ULONG>(bytes);
    if (2 * entries_.size() > slots_.size()) {
        slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), nullptr);
        for (Entry& each : entries_)
            Index(&each);
    } else {
        Index(&entry);
    }
    Keep(entry);
    return &entry.descriptor;
}

void BufferLedger::Index(Entry* entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = SlotOf(&entry->descriptor, mask);
    while (slots_[slot] != nullptr)
        slot = (slot + 1) & mask;
    slots_[slot] = entry;
}

BufferLedger::Entry* BufferLedger::Find(ZENTOR_KS_BUFFER* buffer) {
    if (slots_.empty())
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = SlotOf(buffer, mask);; slot = (slot + 1) & mask) {
        Entry* entry = slots_[slot];
        if (entry == nullptr || &entry->descriptor == buffer)
            return entry;
    }
}

void BufferLedger::Fault(std::string text) {
    faults_.push_back(std::move(text));
}

void BufferLedger::Keep(Entry& entry) {
    entry.unreferenced = !platform::kernel::VerifierAudits();
    if (!entry.unreferenced)
        entry.reference = entry.data;
    entry.referenceDescriptor = entry.descriptor;
    entry.rewriting = false;
    entry.cleared = false;
}

bool BufferLedger::Untouched(const Entry& entry) const {
    if (entry.unreferenced || !platform::kernel::VerifierAudits())
        return true;
    if (std::memcmp(&entry.descriptor, &entry.referenceDescriptor, sizeof entry.descriptor) != 0)
        return false;
    return entry.cleared ? AllZero(entry.data.data(), entry.data.size())
                         : entry.data == entry.reference;
}

void BufferLedger::Clear(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    ClearLocked(Find(buffer));
}

void BufferLedger::BackAndClear(ZENTOR_KS_BUFFER* buffer, bool done) {
    std::lock_guard lock(mutex_);
    Entry* entry = Find(buffer);
    BackLocked(entry, done, true);
    ClearLocked(entry);
}

void BufferLedger::ClearLocked(Entry* entry) {
    if (entry == nullptr)
        return;
    entry->descriptor.Bytes = static_cast<ULONG>(entry->data.size());
    std::memset(entry->data.data(), 0, entry->data.size());
    entry->referenceDescriptor = entry->descriptor;
    entry->rewriting = false;
    entry->cleared = true;
    entry->unreferenced = false;
}

void BufferLedger::Wrote(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = Find(buffer))
        Keep(*entry);
}

void BufferLedger::Lend(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    Entry* entry = Find(buffer);
    if (entry == nullptr) {
        Fault("lent a buffer the ledger does not have");
        return;
    }
    if (entry->lent)
        Fault("buffer " + std::to_string(entry->index) + " lent twice");
    else if (entry->rewriting)
        Fault("buffer " + std::to_string(entry->index) + " lent before it was written anew");
    else if (!Untouched(*entry))
        Fault("buffer " + std::to_string(entry->index) + " changed after it came back");
    entry->lent = true;
    ++lent_;
}

void BufferLedger::Back(ZENTOR_KS_BUFFER* buffer, bool done, bool rewritten) {
    std::lock_guard lock(mutex_);
    BackLocked(Find(buffer), done, rewritten);
}

void BufferLedger::BackLocked(Entry* entry, bool done, bool rewritten) {
    if (entry == nullptr) {
        Fault("the driver handed back a buffer it was never lent");
        return;
    }
    if (!entry->lent) {
        Fault("buffer " + std::to_string(entry->index) + " handed back twice");
        return;
    }
    if (entry->descriptor.Bytes > entry->data.size())
        Fault("buffer " + std::to_string(entry->index) + " came back with more bytes than it has");
    entry->lent = false;
    --lent_;
    ++(done ? done_ : returned_);
    if (rewritten)
        entry->rewriting = true; // Rewrite or Clear takes the reference
    else
        Keep(*entry);
}

void BufferLedger::CheckUntouched() {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
        if (!entry.lent && !entry.rewriting && !Untouched(entry))
            Fault("buffer " + std::to_string(entry.index) + " changed after it came back");
}

std::size_t BufferLedger::Lent() const {
    std::lock_guard lock(mutex_);
    return lent_;
}

std::size_t BufferLedger::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::size_t BufferLedger::Returned() const {
    std::lock_guard lock(mutex_);
    return returned_;
}

std::vector<std::string> BufferLedger::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::uint8_t* BufferLedger::Data(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    Entry* entry = Find(buffer);
    return entry != nullptr ? entry->data.data() : nullptr;
}

std::span<const std::uint8_t> BufferLedger::Filled(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    Entry* entry = Find(buffer);
    if (entry == nullptr)
        return {};
    return {entry->data.data(), std::min<std::size_t>(entry->descriptor.Bytes, entry->data.size())};
}

std::size_t BufferLedger::Capacity(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    Entry* entry = Find(buffer);
    return entry != nullptr ? entry->data.size() : 0;
}

} // namespace peers::ks_audio
