// The tool's driver connection while it is open, for the forms that talk to the driver: the
// frame sets it when it opens the driver and clears it when it closes it.
#pragma once

#include "diag/zentor_spy_driver.h"

extern ZentorSpyDriver* gOpenDriver;
