// The COM runtime: per-thread apartments, class lookup by ProgID and creation
// of in-process servers registered in the settings store, and BSTR strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com_types.h"

#define VEXA_COM_API extern "C" __attribute__((visibility("default")))

// Apartments. The first initialisation of a thread answers S_OK, a further one
// in the same mode S_FALSE (and is counted), one in the other mode
// RPC_E_CHANGED_MODE (and is not counted). Each counted initialisation is
// balanced by one CoUninitialize.
VEXA_COM_API HRESULT CoInitialize(void* reserved);
VEXA_COM_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
VEXA_COM_API void CoUninitialize();

// HKLM\SOFTWARE\Classes\<progId>\CLSID, default value.
VEXA_COM_API HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);

// Loads the in-process server of HKLM\SOFTWARE\Classes\CLSID\{clsid}\InprocServer32
// and asks its class factory for a new object.
VEXA_COM_API HRESULT CoCreateInstance(const CLSID* clsid, IUnknown* outer, DWORD context,
                                      const IID* iid, void** out);

// BSTR: a 4-byte byte count in front of the characters, a zero unit after them.
VEXA_COM_API BSTR SysAllocString(const OLECHAR* text);
VEXA_COM_API BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
VEXA_COM_API void SysFreeString(BSTR text);
VEXA_COM_API std::uint32_t SysStringLen(BSTR text);
VEXA_COM_API std::uint32_t SysStringByteLen(BSTR text);

namespace vexa::com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, as the registry keeps it.
__attribute__((visibility("default"))) std::string formatGuid(const GUID& guid);

// The registry form above, hex digits in either case; nullopt for anything else.
__attribute__((visibility("default"))) std::optional<GUID> parseGuid(std::string_view text);

}  // namespace vexa::com
