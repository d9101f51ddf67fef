// Machine and panel probes: the model name and the internal panel's
// manufacturing week and year, read through the WMI layer.
#include "color_controller.h"
#include "com/com.h"
#include "service_log.h"
#include "wmi/wmi.h"

namespace tinto {
namespace {

namespace wmi = vexa::wmi;

// Reads the computer's model name and the internal panel's date bytes by WMI queries. Both probes
// first call InitializeWMI with their own namespace, which drops the previous connection and
// stores the new one in the controller's raw pointers. Those pointers own their objects until
// ReleaseWMI runs. No probe returns a status: a failure ends it early, often with a log line, and
// the fields keep what they held before.
constexpr wchar_t kInitializeWMI[] = L"ColorController::InitializeWMI";
constexpr wchar_t kReadModelName[] = L"ColorController::ReadModelName";
constexpr wchar_t kReadPanelDate[] = L"ColorController::ReadPanelDatefromEDID";

// In WMI, a forward-only enumerator can be walked just once, and a query that returns immediately
// may report its error only from Next. That is why both calls are checked.
constexpr std::int32_t kQueryFlags =
    wmi::WBEM_FLAG_FORWARD_ONLY | wmi::WBEM_FLAG_RETURN_IMMEDIATELY;

// The laptop's own panel: internal, embedded DisplayPort or embedded UDI.
// LVDS (6) is not taken.
bool isInternalPanel(const wmi::WbemValue& technology) {
    // A value of another type, or none at all, counts as not internal.
    const auto* value = std::get_if<std::int32_t>(&technology);
    if (value == nullptr) {
        return false;
    }
    // The value arrives as a signed number, where 0x80000000 is -2147483648; the cast lets it be
    // compared with the unsigned code.
    const auto code = static_cast<std::uint32_t>(*value);
    return code == 0x80000000u || code == 11 || code == 13;
}

// An object path quotes the key: every backslash in it is doubled.
std::wstring doubleBackslashes(const std::wstring& text) {
    std::wstring doubled;
    for (const wchar_t c : text) {
        // Each backslash is pushed once here and once more below, so A\B\C becomes A\\B\\C. Text
        // without backslashes comes back unchanged.
        doubled.push_back(c);
        if (c == L'\\') {
            doubled.push_back(L'\\');
        }
    }
    return doubled;
}

}  // namespace

void ColorController::InitializeWMI(std::wstring_view wmiNamespace) {
    // Frees what an earlier call left and sets wmiServices to null. Callers detect failure by that
    // null pointer, so it must be null on every early return below.
    ReleaseWMI();

    // Already initialised, in either mode, is as good: the WMI layer lives
    // in this process. COM is never uninitialised by the service.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A repeated call in the same mode returns S_FALSE, which is a success code, so only a
    // different mode needs the exception.
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
        writeServiceLog(LogLevel::Error, kInitializeWMI, L"CoInitializeEx failed %x\n",
                        static_cast<unsigned>(init));
        return;
    }

    std::unique_ptr<wmi::IWbemLocator> locator;
    if (FAILED(wmi::CreateWbemLocator(locator))) {
        writeServiceLog(LogLevel::Error, kInitializeWMI, L"CoCreateInstance failed");
        return;
    }
    std::unique_ptr<wmi::IWbemServices> services;
    const HRESULT connect = locator->ConnectServer(wmiNamespace, services);
    // The controller takes the locator before the connection result is checked, so it is kept even
    // when connecting failed and ReleaseWMI frees it later.
    wmiLocator = locator.release();
    if (FAILED(connect)) {
        writeServiceLog(LogLevel::Error, kInitializeWMI, L"ConnectServer failed %x\n",
                        static_cast<unsigned>(connect));
        return;
    }
    // The services run in this process: there is no proxy whose security
    // blanket would need setting.
    wmiServices = services.release();
}

void ColorController::ReadModelName() {
    InitializeWMI(L"root\\cimv2");
    if (wmiServices == nullptr) {
        return;
    }
    std::unique_ptr<wmi::IEnumWbemClassObject> enumerator;
    const HRESULT query = wmiServices->ExecQuery(L"WQL", L"select Model from  Win32_ComputerSystem",
                                                 kQueryFlags, enumerator);
    if (FAILED(query)) {
        writeServiceLog(LogLevel::Error, kReadModelName, L"ExecQuery failed %x",
                        static_cast<unsigned>(query));
        return;
    }
    // InitializeWMI has just cleared this pointer, so no older enumerator is lost by the
    // assignment.
    wmiEnumerator = enumerator.release();

    std::unique_ptr<wmi::IWbemClassObject> system;
    ULONG returned = 0;
    // Only the first row is read. If there is none, the method returns without a log line and the
    // name stays as it was.
    const HRESULT next = wmiEnumerator->Next(wmi::WBEM_INFINITE, system, returned);
    if (FAILED(next)) {
        writeServiceLog(LogLevel::Error, kReadModelName, L"Enumerator find next failed %x",
                        static_cast<unsigned>(next));
        return;
    }
    if (returned == 0) {
        return;
    }
    wmi::WbemValue model;
    if (SUCCEEDED(system->Get(L"Model", model))) {
        if (const auto* text = std::get_if<std::wstring>(&model)) {
            // The result is not needed here: a refused name leaves modelName as it was, and the
            // line below logs whatever name is now held.
            StoreModelName(*text);
        }
    }
    writeServiceLog(LogLevel::Info, kReadModelName, L"The device model name is %ls",
                    modelName.c_str());
}

// Works in two steps: it walks the connected monitors to find the first internal panel, then asks
// that panel for its EDID one block at a time until a block has a date. A date already held from
// an earlier call is never replaced.
void ColorController::ReadPanelDatefromEDID() {
    InitializeWMI(L"root\\wmi");
    if (wmiServices == nullptr) {
        return;
    }
    std::unique_ptr<wmi::IEnumWbemClassObject> enumerator;
    const HRESULT query = wmiServices->ExecQuery(
        L"WQL", L"select VideoOutputTechnology,InstanceName from WmiMonitorConnectionParams",
        kQueryFlags, enumerator);
    if (FAILED(query)) {
        writeServiceLog(LogLevel::Error, kReadPanelDate, L"ExecQuery failed %x",
                        static_cast<unsigned>(query));
        return;
    }
    wmiEnumerator = enumerator.release();

    // The first internal panel's instance name; "0" names no monitor, so
    // that the method call below fails at once.
    std::wstring instance = L"0";
    // Ends at the first internal panel, after the last row or when Next fails. In the last two
    // cases the instance is still "0".
    for (;;) {
        std::unique_ptr<wmi::IWbemClassObject> monitor;
        ULONG returned = 0;
        const HRESULT next = wmiEnumerator->Next(wmi::WBEM_INFINITE, monitor, returned);
        if (FAILED(next)) {
            writeServiceLog(LogLevel::Error, kReadPanelDate, L"Enumerator find next failed %x",
                            static_cast<unsigned>(next));
            break;
        }
        if (returned == 0) {
            break;
        }
        wmi::WbemValue technology;
        if (SUCCEEDED(monitor->Get(L"VideoOutputTechnology", technology)) &&
            isInternalPanel(technology)) {
            wmi::WbemValue name;
            if (SUCCEEDED(monitor->Get(L"InstanceName", name))) {
                if (const auto* text = std::get_if<std::wstring>(&name)) {
                    instance = doubleBackslashes(*text);
                }
            }
            // The search stops at the first internal panel even if its name could not be read;
            // later panels are not tried.
            break;
        }
    }

    // WMI method arguments are passed as an object: the class gives the method's signature, and an
    // instance of that signature holds the BlockId set for each call.
    std::unique_ptr<wmi::IWbemClassObject> descriptorClass, signature, inParams;
    const std::wstring className = L"WmiMonitorDescriptorMethods";
    if (FAILED(wmiServices->GetObject(className, descriptorClass)) ||
        FAILED(descriptorClass->GetMethod(L"WmiGetMonitorRawEEdidV1Block", signature)) ||
        FAILED(signature->SpawnInstance(inParams))) {
        return;
    }
    // For an instance A\B the finished path is WmiMonitorDescriptorMethods.InstanceName="A\\B".
    const std::wstring objectPath = className + L".InstanceName=\"" + instance + L"\"";
    // The counter is wider than the byte it is passed as, because a byte would wrap from 255 to 0
    // and the loop would never end. A panel with fewer blocks ends it sooner, when ExecMethod
    // fails.
    for (unsigned block = 0; block <= 255; ++block) {
        inParams->Put(L"BlockId", static_cast<std::uint8_t>(block));
        std::unique_ptr<wmi::IWbemClassObject> outParams;
        if (FAILED(wmiServices->ExecMethod(objectPath, L"WmiGetMonitorRawEEdidV1Block",
                                           inParams.get(), outParams))) {
            return;
        }
        // Bytes 16 and 17 both 0 are no date: the next block is read instead.
        if (pPanelDateFromEDID[0] != 0 || pPanelDateFromEDID[1] != 0) {
            // Once a date is held, the remaining blocks are still requested but their content is
            // ignored. This also keeps the first date when the probe runs again on the same
            // controller.
            continue;
        }
        wmi::WbemValue content;
        const auto* bytes = SUCCEEDED(outParams->Get(L"BlockContent", content))
                                ? std::get_if<std::vector<std::uint8_t>>(&content)
                                : nullptr;
        // 18 bytes are needed to reach offset 17. A missing or shorter block ends the probe and
        // leaves the fields as they are.
        if (bytes == nullptr || bytes->size() < 18) {
            return;
        }
        // The bytes are stored even when both are 0. If block 0 gives 0 and 0 and block 1 gives
        // 0x21 and 0x1f, the second pass overwrites the zeros, and both passes are logged.
        pPanelDateFromEDID[0] = (*bytes)[16];
        pPanelDateFromEDID[1] = (*bytes)[17];
        writeServiceLog(LogLevel::Info, kReadPanelDate,
                        L"pPanelDateFromEDID[0]: %x, pPanelDateFromEDID[1]: %x",
                        static_cast<unsigned>(pPanelDateFromEDID[0]),
                        static_cast<unsigned>(pPanelDateFromEDID[1]));
    }
}

// Can be called at any point and more than once: deleting a null pointer does nothing, and each
// pointer is set to null after its object is deleted. The model name and panel date are not
// touched.
void ColorController::ReleaseWMI() {
    delete wmiServices;
    wmiServices = nullptr;
    delete wmiLocator;
    wmiLocator = nullptr;
    delete wmiEnumerator;
    wmiEnumerator = nullptr;
}

}  // namespace tinto
