#pragma once

#include "com_types.h"

// {5F0E6C2A-91D3-4B7E-A846-0C1D2E3F4A5B}
inline constexpr CLSID CLSID_TestObject = {0x5F0E6C2A, 0x91D3, 0x4B7E,
                                           {0xA8, 0x46, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
