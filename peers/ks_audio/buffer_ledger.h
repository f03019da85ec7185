// The stand-in's ledger of its buffers: each is either with the stand-in or lent to the
// driver. A buffer lent must come back exactly once (done or returned unfinished), and the
// driver must not touch it afterwards: the ledger keeps a copy of every buffer (bytes and
// descriptor) as it came back or as the stand-in last wrote it, and compares it before the
// buffer is lent again and at every check. Every breach is recorded as a fault. The copies and
// the comparisons are a verifier's audit: without the kernel's verifier audits
// (platform::kernel::VerifierAudits) no copy is kept and nothing is compared; a buffer kept
// then is compared again once it has a reference (written, cleared or back while they are
// on). The ownership rules (lent once, back once) are followed either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zentor_ks.h"

namespace peers::ks_audio {

class BufferLedger {
public:
    // A new buffer of `bytes` bytes, with the stand-in.
    ZENTOR_KS_BUFFER* Add(std::size_t bytes);
    // The stand-in wrote the buffer (its bytes and count are the reference from now on).
    void Wrote(ZENTOR_KS_BUFFER* buffer);
    // Lent to the driver: must be with the stand-in and untouched since.
    void Lend(ZENTOR_KS_BUFFER* buffer);
    // Back from the driver (done or returned): must be lent, and is taken as it stands; with
    // `rewritten`, the stand-in writes it anew (Rewrite or Clear) before anything else looks
    // at it, and it is taken as written then.
    void Back(ZENTOR_KS_BUFFER* buffer, bool done, bool rewritten = false);
    // The stand-in clears the buffer: every byte 0 and its count its capacity, which is the
    // reference from then on (no copy of it is kept).
    void Clear(ZENTOR_KS_BUFFER* buffer);
    // Back (rewritten) and Clear in one step: the buffer is looked up once, under one lock.
    void BackAndClear(ZENTOR_KS_BUFFER* buffer, bool done);
    // The stand-in writes the buffer: `write(descriptor, bytes, capacity)` runs under the
    // ledger's lock, and what it leaves is the reference from then on. Nothing runs for a
    // buffer the ledger does not have.
    template <class Write>
    void Rewrite(ZENTOR_KS_BUFFER* buffer, Write write) {
        std::lock_guard lock(mutex_);
        RewriteLocked(Find(buffer), write);
    }
    // Back (rewritten) and Rewrite in one step, as BackAndClear.
    template <class Write>
    void BackAndRewrite(ZENTOR_KS_BUFFER* buffer, bool done, Write write) {
        std::lock_guard lock(mutex_);
        Entry* entry = Find(buffer);
        BackLocked(entry, done, true);
        RewriteLocked(entry, write);
    }
    // Every buffer with the stand-in still as it came back or was written.
    void CheckUntouched();

    std::size_t Lent() const;
    std::size_t Done() const;
    std::size_t Returned() const;
    std::vector<std::string> Faults() const;
    // The bytes of a buffer, and how many it has.
    std::uint8_t* Data(ZENTOR_KS_BUFFER* buffer);
    // The bytes its count says were filled, never past its end (the count is the driver's);
    // empty for a buffer the ledger does not have.
    std::span<const std::uint8_t> Filled(ZENTOR_KS_BUFFER* buffer);
    std::size_t Capacity(ZENTOR_KS_BUFFER* buffer);

private:
    struct Entry {
        ZENTOR_KS_BUFFER descriptor;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> reference;
        ZENTOR_KS_BUFFER referenceDescriptor;
        bool lent = false;
        bool rewriting = false;    // back, and about to be written anew (no reference yet)
        bool cleared = false;      // the reference is all zeros, not `reference`
        bool unreferenced = false; // kept without the audits: nothing to compare with
        std::size_t index = 0;
    };
    Entry* Find(ZENTOR_KS_BUFFER* buffer);
    // The steps of Back and Clear on the entry found (null: not the ledger's), mutex_ held.
    void BackLocked(Entry* entry, bool done, bool rewritten);
    void ClearLocked(Entry* entry);
    template <class Write>
    void RewriteLocked(Entry* entry, Write& write) {
        if (entry == nullptr)
            return;
        write(entry->descriptor, entry->data.data(), entry->data.size());
        Keep(*entry);
    }
    void Index(Entry* entry);
    void Fault(std::string text);
    void Keep(Entry& entry);
    bool Untouched(const Entry& entry) const;

    mutable std::mutex mutex_;
    std::deque<Entry> entries_; // never shrinks: entries keep their addresses
    // The entries by descriptor address: open addressing, a power of two slots, at most half
    // of them taken (the driver's callbacks look buffers up several times a millisecond).
    std::vector<Entry*> slots_;
    std::size_t lent_ = 0;
    std::size_t done_ = 0;
    std::size_t returned_ = 0;
    std::vector<std::string> faults_;
};

} // namespace peers::ks_audio
