// The counter rows of each kind of statistics form, built over one record of the frame's
// snapshot copy: separators between groups, and per counter its name (with one leading
// blank), format, kind and whether it is an error counter.
#pragma once

#include <memory>
#include <vector>

#include "diag/list_item.h"
#include "zentor_statistics.h"

// The ordered rows of a form, which it owns.
class ListItemContainer {
public:
    void Append(std::unique_ptr<ListItem> item) { items_.push_back(std::move(item)); }
    const std::vector<std::unique_ptr<ListItem>>& Items() const { return items_; }

private:
    std::vector<std::unique_ptr<ListItem>> items_;
};

// Each appends the rows of one record kind; `record` points at the record in the snapshot
// copy (for the S/PDIF deframer: at its counter block, 16 bytes into the record).
void AppendDeviceRows(ListItemContainer& rows, const void* record);
void AppendIsoStreamRows(ListItemContainer& rows, const void* record);
void AppendIsoStreamInRows(ListItemContainer& rows, const void* record);
void AppendSpdifDeframerRows(ListItemContainer& rows, const void* counters);
void AppendHwPortRows(ListItemContainer& rows, const void* record);
void AppendPortChannelRows(ListItemContainer& rows, const void* record);
void AppendAsioChannelRows(ListItemContainer& rows, const void* record);
void AppendSoundDeviceRows(ListItemContainer& rows, const void* record);
void AppendMidiPortInRows(ListItemContainer& rows, const void* record);
void AppendMidiPortOutRows(ListItemContainer& rows, const void* record);
void AppendMidiClientInRows(ListItemContainer& rows, const void* record);
void AppendMidiClientOutRows(ListItemContainer& rows, const void* record);
void AppendAsioHostRows(ListItemContainer& rows, const void* record);
