// The classes of the WMI layer and where their data comes from (see wmi.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmi.h"

namespace vexa::wmi::classes {

inline constexpr wchar_t kComputerSystem[] = L"Win32_ComputerSystem";
inline constexpr wchar_t kMonitorConnectionParams[] = L"WmiMonitorConnectionParams";
inline constexpr wchar_t kMonitorDescriptorMethods[] = L"WmiMonitorDescriptorMethods";
inline constexpr wchar_t kRawEdidBlockMethod[] = L"WmiGetMonitorRawEEdidV1Block";

bool equalNames(std::wstring_view a, std::wstring_view b);

// The class object (properties without values) of a class of `ns`; nothing
// for a class the namespace does not have.
std::optional<IWbemClassObject> classObject(WbemNamespace ns, std::wstring_view className);

// Every instance of a class of `ns`, read afresh.
std::vector<IWbemClassObject> instances(WbemNamespace ns, std::wstring_view className);

// The input signature of a method of a class; nothing when it has no such method.
std::optional<IWbemClassObject> methodInSignature(std::wstring_view className,
                                                  std::wstring_view methodName);

// Runs a method on the instance whose key property has the value `key`.
HRESULT execMethod(WbemNamespace ns, std::wstring_view className, std::wstring_view keyName,
                   std::wstring_view key, std::wstring_view methodName,
                   const IWbemClassObject* inParams, std::unique_ptr<IWbemClassObject>& outParams);

}  // namespace vexa::wmi::classes
