// The tool's own instance GUID: its string names the single-instance mutex and the frame's
// window class, by which a second start finds the first.
#pragma once

#include "zentor_guid.h"

// {9E1C3A52-6B7D-4F20-A1E8-5C3D2B7F6A14}
#define ZENTORSPY_INSTANCE_GUID_STRING u"{9E1C3A52-6B7D-4F20-A1E8-5C3D2B7F6A14}"
