#include "asio/asio_channel_list.h"

#include "asio/zentor_asio_client.h"
#include "lib/wn/wn_string.h"

namespace {

AsioClientChannel* At(const std::vector<std::unique_ptr<AsioClientChannel>>& channels, LONG index) {
    if (index < 0 || static_cast<size_t>(index) >= channels.size())
        return nullptr;
    return channels[static_cast<size_t>(index)].get();
}

bool SameFormats(const std::vector<std::unique_ptr<AsioClientChannel>>& a,
                 const std::vector<std::unique_ptr<AsioClientChannel>>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->Info().Format != b[i]->Info().Format)
            return false;
    return true;
}

} // namespace

void AsioChannelList::AddChannel(const ZENTOR_CHANNEL_INFO& info, bool dummy) {
    auto channel = std::make_unique<AsioClientChannel>(info, dummy);
    (channel->IsInput() ? inputs_ : outputs_).push_back(std::move(channel));
}

AsioClientChannel* AsioChannelList::GetInput(LONG index) const {
    return At(inputs_, index);
}

AsioClientChannel* AsioChannelList::GetOutput(LONG index) const {
    return At(outputs_, index);
}

bool AsioChannelList::Activate(AsioClientChannel* channel, ULONG frames) {
    if (!channel->AllocateBuffer(frames))
        return false;
    (channel->IsInput() ? activeInputs_ : activeOutputs_).push_back(channel);
    return true;
}

void AsioChannelList::DisableActive(ZentorAsioClient& client) {
    for (const auto* active : {&activeInputs_, &activeOutputs_})
        for (AsioClientChannel* channel : *active)
            if (!channel->IsDummy())
                (void)client.DisableChannel(channel->Id());
}

void AsioChannelList::ReleaseActive() {
    for (const auto* active : {&activeInputs_, &activeOutputs_})
        for (AsioClientChannel* channel : *active)
            channel->FreeBuffer();
    activeInputs_.clear();
    activeOutputs_.clear();
}

void AsioChannelList::ClearActiveInputBuffers() {
    for (AsioClientChannel* channel : activeInputs_)
        channel->ClearBuffer();
}

void AsioChannelList::ClearActiveOutputBuffers() {
    for (AsioClientChannel* channel : activeOutputs_)
        channel->ClearBuffer();
}

void AsioChannelList::Clear() {
    ReleaseActive();
    inputs_.clear();
    outputs_.clear();
}

bool AsioChannelList::HasSameLayout(const AsioChannelList& other) const {
    return SameFormats(inputs_, other.inputs_) && SameFormats(outputs_, other.outputs_);
}

void AsioChannelList::AddDummyOutputs() {
    if (!outputs_.empty())
        return;
    for (const WCHAR* side : {u"L", u"R"}) {
        ZENTOR_CHANNEL_INFO info{};
        info.Direction = ZENTOR_CHANNEL_DIRECTION_OUTPUT;
        info.Format = ZENTOR_CHANNEL_FORMAT_PCM;
        WnFormatString(info.Name, ZENTOR_CHANNEL_NAME_CHARS, u"Dummy OUT %s", side);
        AddChannel(info, true);
    }
}
