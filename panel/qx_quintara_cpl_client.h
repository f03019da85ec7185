// The control panel's driver connection: a client of the message relay whose device objects
// are the panel's own.
#pragma once

#include "lib/zentor/zentor_client.h"

class QXQuintaraCplClient : public ZentorClient {
public:
    QXQuintaraCplClient() = default;
    ~QXQuintaraCplClient() override = default;

    // A QXQuintaraCplDevice; null when memory runs out (the device is then skipped).
    ZentorDevice* CreateDevice() override;
};
