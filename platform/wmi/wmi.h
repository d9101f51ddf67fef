// Windows Management Instrumentation, the part the service uses: a locator
// connects to a namespace; the services of that namespace answer WQL queries
// with an enumerator of objects, hand out class objects with their method
// signatures, and execute methods on an object path. Objects carry typed
// properties.
//
// The classes are answered from the kernel's view of the machine:
//
//   root\cimv2  Win32_ComputerSystem         one instance; Model is
//                                            <root>/sys/class/dmi/id/product_name
//   root\wmi    WmiMonitorConnectionParams   one instance per connected DRM
//                                            connector (cards ascending,
//                                            connectors in name order):
//                                            VideoOutputTechnology by connector
//                                            type, InstanceName
//                                            "DISPLAY\<PnP id>\<connector>_0"
//               WmiMonitorDescriptorMethods  method WmiGetMonitorRawEEdidV1Block:
//                                            in BlockId (uint8), out BlockContent
//                                            (the BlockId-th 128 bytes of the
//                                            connector's edid) and BlockType
//
// Every call returns an HRESULT: WBEM_S_NO_ERROR, WBEM_S_FALSE (enumeration
// ended), or one of the WBEM_E_* failures below. A value whose source file
// cannot be read makes the Get of that property fail with WBEM_E_FAILED.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "com/com_types.h"

namespace vexa::wmi {

inline constexpr HRESULT WBEM_S_NO_ERROR = 0;
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001);
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002);
inline constexpr HRESULT WBEM_E_TYPE_MISMATCH = static_cast<HRESULT>(0x80041005);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100E);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017);
inline constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018);
inline constexpr HRESULT WBEM_E_INVALID_METHOD = static_cast<HRESULT>(0x8004102E);
inline constexpr HRESULT WBEM_E_INVALID_METHOD_PARAMETERS = static_cast<HRESULT>(0x8004102F);
inline constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = static_cast<HRESULT>(0x8004103A);

// ExecQuery flags.
inline constexpr std::int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr std::int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;
// Next's time-out that waits for ever.
inline constexpr std::int32_t WBEM_INFINITE = -1;

// A property value, by its variant type: VT_NULL, VT_I4 (also how uint32
// properties are handed out), VT_UI1, VT_BSTR, VT_ARRAY | VT_UI1.
using WbemValue = std::variant<std::monostate, std::int32_t, std::uint8_t, std::wstring,
                               std::vector<std::uint8_t>>;

struct WbemProperty {
    std::wstring name;
    WbemValue value;
    HRESULT readResult = WBEM_S_NO_ERROR;  // WBEM_E_FAILED: the source could not be read
};

// A class object, an instance, or a method's parameter set.
class IWbemClassObject {
  public:
    IWbemClassObject(std::wstring className, std::vector<WbemProperty> properties)
        : className_(std::move(className)), properties_(std::move(properties)) {}

    const std::wstring& ClassName() const { return className_; }

    // WBEM_E_NOT_FOUND for a name the object does not have (names compare
    // without regard to case).
    HRESULT Get(std::wstring_view name, WbemValue& value) const;

    // Replaces the value of an existing property; WBEM_E_NOT_FOUND otherwise,
    // WBEM_E_TYPE_MISMATCH when the value's type differs from the property's.
    HRESULT Put(std::wstring_view name, WbemValue value);

    // The input signature of one of the class's methods (a class object whose
    // properties are the method's in-parameters).
    HRESULT GetMethod(std::wstring_view name, std::unique_ptr<IWbemClassObject>& inSignature) const;

    // A new instance of this class with the properties' initial values.
    HRESULT SpawnInstance(std::unique_ptr<IWbemClassObject>& instance) const;

  private:
    const WbemProperty* Find(std::wstring_view name) const;

    std::wstring className_;
    std::vector<WbemProperty> properties_;
};

// The result of a query, walked forward once.
class IEnumWbemClassObject {
  public:
    explicit IEnumWbemClassObject(std::vector<IWbemClassObject> objects)
        : objects_(std::move(objects)) {}

    // The next object and `returned` 1, or WBEM_S_FALSE and `returned` 0 at
    // the end. The results are complete when the query returns, so the
    // time-out never expires.
    HRESULT Next(std::int32_t timeout, std::unique_ptr<IWbemClassObject>& object, ULONG& returned);

  private:
    std::vector<IWbemClassObject> objects_;
    std::size_t next_ = 0;
};

enum class WbemNamespace { Cimv2, Wmi };

// The connection to one namespace.
class IWbemServices {
  public:
    explicit IWbemServices(WbemNamespace ns) : namespace_(ns) {}

    // "select <property>[, <property>...] from <class>" or "select * from
    // <class>" (keywords without regard to case, any white space between the
    // words); language "WQL". The objects carry the selected properties.
    HRESULT ExecQuery(std::wstring_view language, std::wstring_view query, std::int32_t flags,
                      std::unique_ptr<IEnumWbemClassObject>& result) const;

    // The class object of a class of this namespace.
    HRESULT GetObject(std::wstring_view className, std::unique_ptr<IWbemClassObject>& object) const;

    // Runs a method on the instance named by `objectPath`
    // (Class.Key="value", backslashes and quotes in the value escaped with a
    // backslash). `outParams` receives the out-parameters.
    HRESULT ExecMethod(std::wstring_view objectPath, std::wstring_view methodName,
                       const IWbemClassObject* inParams,
                       std::unique_ptr<IWbemClassObject>& outParams) const;

  private:
    WbemNamespace namespace_;
};

class IWbemLocator {
  public:
    // "root\cimv2" or "root\wmi" (without regard to case, '/' accepted for
    // '\'); WBEM_E_INVALID_NAMESPACE for any other.
    HRESULT ConnectServer(std::wstring_view namespacePath,
                          std::unique_ptr<IWbemServices>& services) const;
};

// The locator (CoCreateInstance of CLSID_WbemLocator): the provider lives in
// this process, so creation only fails for lack of memory.
HRESULT CreateWbemLocator(std::unique_ptr<IWbemLocator>& locator);

}  // namespace vexa::wmi
