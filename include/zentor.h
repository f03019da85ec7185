// Every wire definition shared by the driver and the user-mode deliverables.
#pragma once

#include "zentor_asio_records.h"
#include "zentor_channel_records.h"
#include "zentor_device_records.h"
#include "zentor_guid.h"
#include "zentor_ioctl.h"
#include "zentor_message.h"
#include "zentor_rates.h"
#include "zentor_records.h"
#include "zentor_statistics.h"
#include "zentor_status.h"
#include "quintara_dsp_records.h"
