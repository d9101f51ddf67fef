/*
 * Answers the three known classes from the machine model and the connected DRM connectors.
 * classObject gives the shape of a class with null values, instances builds the same shape with
 * data, and execMethod finds a single connector again by its instance name. Nothing is kept
 * between calls: instances and execMethod each list the connectors anew, so a monitor seen in a
 * query can be gone by the time a method is run on it.
 */
#include "wmi_classes.h"

#include <cwctype>

#include "display/drm_connectors.h"
#include "machine/machine_model.h"
#include "text/wide_text.h"

namespace vexa::wmi::classes {
namespace {

constexpr std::size_t kEdidBlockSize = 128;

// The null value is never handed out, because Get returns the failing readResult first. The
// instance itself still exists, and only this property fails.
WbemProperty unreadable(const wchar_t* name) {
    return {name, std::monostate{}, WBEM_E_FAILED};
}

IWbemClassObject computerSystem() {
    const auto model = machine::readMachineModel();
    return IWbemClassObject(
        kComputerSystem,
        {model ? WbemProperty{L"Model", text::wideFromUtf8(*model)} : unreadable(L"Model")});
}

// "DISPLAY\<PnP id>\<connector>_0"; a connector without a usable EDID is
// the default monitor, as Windows names it.
std::wstring instanceName(const display::DrmConnector& connector) {
    const auto pnpId = display::edidPnpId(connector.edid);
    // The connector part keeps two monitors with the same PnP id apart: ABC1234 on card0-DP-1
    // gives DISPLAY\ABC1234\card0-DP-1_0. execMethod rebuilds this string to find the connector,
    // so queries and method calls must go on sharing this function.
    return L"DISPLAY\\" + text::wideFromUtf8(pnpId ? *pnpId : "Default_Monitor") + L"\\" +
           text::wideFromUtf8(connector.dirName) + L"_0";
}

std::vector<display::DrmConnector> connectedConnectors() {
    std::vector<display::DrmConnector> connected;
    for (auto& card : display::listDrmCards()) {
        for (auto& connector : card.connectors) {
            if (connector.connected) {
                connected.push_back(std::move(connector));
            }
        }
    }
    return connected;
}

IWbemClassObject connectionParams(const display::DrmConnector& connector) {
    const auto technology = display::videoOutputTechnology(connector.type);
    return IWbemClassObject(kMonitorConnectionParams,
                            {{L"InstanceName", instanceName(connector)},
                             {L"VideoOutputTechnology", static_cast<std::int32_t>(technology)}});
}

IWbemClassObject descriptorMethods(const display::DrmConnector& connector) {
    return IWbemClassObject(kMonitorDescriptorMethods,
                            {{L"InstanceName", instanceName(connector)}});
}

// The BlockId-th 128 bytes of the connector's EDID, read afresh.
HRESULT rawEdidBlock(const display::DrmConnector& connector, const IWbemClassObject* inParams,
                     std::unique_ptr<IWbemClassObject>& outParams) {
    WbemValue blockId;
    // The type is tested before std::get, which would throw on any other alternative. A BlockId
    // set to null is refused here too.
    if (inParams == nullptr || FAILED(inParams->Get(L"BlockId", blockId)) ||
        !std::holds_alternative<std::uint8_t>(blockId)) {
        return WBEM_E_INVALID_METHOD_PARAMETERS;
    }
    // BlockId 1 covers bytes 128 to 255 and so needs an EDID of at least 256 bytes. The largest
    // id, 255, starts at 32640, so these sums cannot overflow.
    const std::size_t start = std::get<std::uint8_t>(blockId) * kEdidBlockSize;
    if (connector.edid.size() < start + kEdidBlockSize) {
        return WBEM_E_INVALID_PARAMETER;
    }
    std::vector<std::uint8_t> block(connector.edid.begin() + start,
                                    connector.edid.begin() + start + kEdidBlockSize);
    // Block 0 is the base block; extension blocks carry their tag in byte 0.
    const std::uint8_t type = start == 0 ? 0 : block[0];
    // The type must be read before this point, because the block is moved into the result.
    outParams = std::make_unique<IWbemClassObject>(
        L"__PARAMETERS", std::vector<WbemProperty>{{L"BlockContent", std::move(block)},
                                                   {L"BlockType", type},
                                                   {L"ReturnValue", std::int32_t{0}}});
    return WBEM_S_NO_ERROR;
}

}  // namespace

// Folds character by character with towupper, whose result beyond ASCII depends on the C locale.
// It compares instance names as well as class, property and method names.
bool equalNames(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return true;
}

// ExecQuery checks a selection against these properties and ignores failures on the instances, so
// the names here must match those built by computerSystem, connectionParams and descriptorMethods.
std::optional<IWbemClassObject> classObject(WbemNamespace ns, std::wstring_view className) {
    if (ns == WbemNamespace::Cimv2 && equalNames(className, kComputerSystem)) {
        return IWbemClassObject(kComputerSystem, {{L"Model", std::monostate{}}});
    }
    if (ns == WbemNamespace::Wmi && equalNames(className, kMonitorConnectionParams)) {
        return IWbemClassObject(
            kMonitorConnectionParams,
            {{L"InstanceName", std::monostate{}}, {L"VideoOutputTechnology", std::monostate{}}});
    }
    if (ns == WbemNamespace::Wmi && equalNames(className, kMonitorDescriptorMethods)) {
        return IWbemClassObject(kMonitorDescriptorMethods, {{L"InstanceName", std::monostate{}}});
    }
    return std::nullopt;
}

std::vector<IWbemClassObject> instances(WbemNamespace ns, std::wstring_view className) {
    std::vector<IWbemClassObject> result;
    if (ns == WbemNamespace::Cimv2 && equalNames(className, kComputerSystem)) {
        result.push_back(computerSystem());
    } else if (ns == WbemNamespace::Wmi && equalNames(className, kMonitorConnectionParams)) {
        for (const auto& connector : connectedConnectors()) {
            result.push_back(connectionParams(connector));
        }
    } else if (ns == WbemNamespace::Wmi && equalNames(className, kMonitorDescriptorMethods)) {
        for (const auto& connector : connectedConnectors()) {
            result.push_back(descriptorMethods(connector));
        }
    }
    return result;
}

std::optional<IWbemClassObject> methodInSignature(std::wstring_view className,
                                                  std::wstring_view methodName) {
    if (equalNames(className, kMonitorDescriptorMethods) &&
        equalNames(methodName, kRawEdidBlockMethod)) {
        // The uint8 0 also fixes the type: Put refuses an int32 for BlockId, and rawEdidBlock
        // accepts nothing but a uint8.
        return IWbemClassObject(L"__PARAMETERS", {{L"BlockId", std::uint8_t{0}}});
    }
    return std::nullopt;
}

HRESULT execMethod(WbemNamespace ns, std::wstring_view className, std::wstring_view keyName,
                   std::wstring_view key, std::wstring_view methodName,
                   const IWbemClassObject* inParams, std::unique_ptr<IWbemClassObject>& outParams) {
    if (ns != WbemNamespace::Wmi || !equalNames(className, kMonitorDescriptorMethods) ||
        !equalNames(methodName, kRawEdidBlockMethod)) {
        return WBEM_E_INVALID_METHOD;
    }
    if (!equalNames(keyName, L"InstanceName")) {
        return WBEM_E_INVALID_OBJECT_PATH;
    }
    for (const auto& connector : connectedConnectors()) {
        // `key` arrives unescaped, with single backslashes, just as instanceName writes them.
        if (equalNames(instanceName(connector), key)) {
            return rawEdidBlock(connector, inParams, outParams);
        }
    }
    return WBEM_E_NOT_FOUND;
}

}  // namespace vexa::wmi::classes
