// The power and session notifications the service receives, in the layout of
// their Windows counterparts.
#pragma once

#include <cstdint>

#include "com/com_types.h"

namespace vexa::powersession {

using DWORD = std::uint32_t;

// Power event types (WM_POWERBROADCAST).
inline constexpr DWORD PBT_APMSUSPEND = 0x0004;
inline constexpr DWORD PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr DWORD PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr DWORD PBT_POWERSETTINGCHANGE = 0x8013;

// Session change event types (WM_WTSSESSION_CHANGE).
inline constexpr DWORD WTS_CONSOLE_CONNECT = 0x1;
inline constexpr DWORD WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr DWORD WTS_REMOTE_CONNECT = 0x3;
inline constexpr DWORD WTS_REMOTE_DISCONNECT = 0x4;
inline constexpr DWORD WTS_SESSION_LOGON = 0x5;
inline constexpr DWORD WTS_SESSION_LOGOFF = 0x6;
inline constexpr DWORD WTS_SESSION_LOCK = 0x7;
inline constexpr DWORD WTS_SESSION_UNLOCK = 0x8;
inline constexpr DWORD WTS_SESSION_REMOTE_CONTROL = 0x9;
inline constexpr DWORD WTS_SESSION_CREATE = 0xA;
inline constexpr DWORD WTS_SESSION_TERMINATE = 0xB;

// GUID_LIDSWITCH_STATE_CHANGE {BA3E0F4D-B817-4094-A2D1-D56379E6A0F3}.
inline constexpr GUID GUID_LIDSWITCH_STATE_CHANGE = {
    0xBA3E0F4D, 0xB817, 0x4094, {0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3}};

// POWERBROADCAST_SETTING with room for the lid switch's 4-byte value.
struct POWERBROADCAST_SETTING {
    GUID PowerSetting;
    DWORD DataLength;
    std::uint8_t Data[4];
};
static_assert(sizeof(POWERBROADCAST_SETTING) == 24);

struct WTSSESSION_NOTIFICATION {
    DWORD cbSize;
    DWORD dwSessionId;
};

}  // namespace vexa::powersession
