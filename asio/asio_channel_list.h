// The channels of one format (PCM or DSD) the ASIO driver offers: inputs and outputs in the
// kernel driver's order, and the active ones (with buffers) in the host's order. The list
// owns its channel records; the active sequences only point into them.
#pragma once

#include <memory>
#include <vector>

#include "asio/asio_client_channel.h"

class ZentorAsioClient;

class AsioChannelList {
public:
    AsioChannelList() = default;
    ~AsioChannelList() { Clear(); }
    AsioChannelList(const AsioChannelList&) = delete;
    AsioChannelList& operator=(const AsioChannelList&) = delete;

    // Appends a channel to the inputs (direction 1) or the outputs (any other).
    void AddChannel(const ZENTOR_CHANNEL_INFO& info, bool dummy);
    // Null for an index out of range.
    AsioClientChannel* GetInput(LONG index) const;
    AsioClientChannel* GetOutput(LONG index) const;
    LONG Inputs() const { return static_cast<LONG>(inputs_.size()); }
    LONG Outputs() const { return static_cast<LONG>(outputs_.size()); }
    bool IsEmpty() const { return inputs_.empty() && outputs_.empty(); }

    // Allocates the channel's buffer and makes it active; false when the buffer could not be
    // allocated.
    bool Activate(AsioClientChannel* channel, ULONG frames);
    // Disables every active channel the kernel driver knows (results ignored); buffers stay.
    void DisableActive(ZentorAsioClient& client);
    // Frees the active channels' buffers; no channel is active afterwards.
    void ReleaseActive();
    void ClearActiveInputBuffers();
    void ClearActiveOutputBuffers();
    const std::vector<AsioClientChannel*>& ActiveInputs() const { return activeInputs_; }
    const std::vector<AsioClientChannel*>& ActiveOutputs() const { return activeOutputs_; }
    bool HasActive() const { return !activeInputs_.empty() || !activeOutputs_.empty(); }

    // Releases the active channels and removes every channel.
    void Clear();
    // The same numbers of inputs and outputs with the same format at every position.
    bool HasSameLayout(const AsioChannelList& other) const;
    // Two outputs of the ASIO driver's own ("Dummy OUT L", "Dummy OUT R") when the list has
    // no output.
    void AddDummyOutputs();

private:
    std::vector<std::unique_ptr<AsioClientChannel>> inputs_;
    std::vector<std::unique_ptr<AsioClientChannel>> outputs_;
    std::vector<AsioClientChannel*> activeInputs_;
    std::vector<AsioClientChannel*> activeOutputs_;
};
