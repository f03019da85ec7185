#include "panel/qx_quintara_cpl_client.h"

#include <new>

#include "panel/qx_quintara_cpl_device.h"

ZentorDevice* QXQuintaraCplClient::CreateDevice() {
    return new (std::nothrow) QXQuintaraCplDevice;
}
