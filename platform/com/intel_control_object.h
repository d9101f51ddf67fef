// The Intel graphics control object as the graphics adapter reaches it: an
// in-process COM server registered under the ProgID "IgfxExt.CUIExternal"
// whose control interface is called by slot. A driver plugs in by serving an
// object with this table; slots it does not implement answer E_NOTIMPL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com_types.h"

extern "C" {

typedef struct IntelControl IntelControl;

typedef HRESULT (*IntelControlUnusedMethod)(IntelControl* self);

typedef struct IntelControlVtbl {
    HRESULT (*QueryInterface)(IntelControl* self, const IID* iid, void** out);  // 0
    ULONG (*AddRef)(IntelControl* self);                                        // 1
    ULONG (*Release)(IntelControl* self);                                       // 2
    IntelControlUnusedMethod unused3to11[9];
    // Device kind and status flags of a display output by name and index.
    HRESULT(*QueryDisplayDevice)
    (IntelControl* self, BSTR displayName, std::uint32_t index, std::uint32_t* deviceId,
     std::uint32_t* deviceKind,
     std::uint32_t* statusFlags);  // 12
    IntelControlUnusedMethod unused13to25[13];
    // ramp: 768 16-bit entries, red then green then blue.
    HRESULT(*LoadGammaRamp)
    (IntelControl* self, std::uint32_t kind, std::uint32_t rampBytes, void* ramp,
     std::uint32_t* status);  // 26
    IntelControlUnusedMethod unused27to42[16];
    HRESULT(*GetDeviceBlock)
    (IntelControl* self, const GUID* block, std::uint32_t blockBytes, void* data,
     std::uint32_t* status);  // 43
    HRESULT(*SetDeviceBlock)
    (IntelControl* self, const GUID* block, std::uint32_t blockBytes, void* data,
     std::uint32_t* status);  // 44
} IntelControlVtbl;

struct IntelControl {
    const IntelControlVtbl* lpVtbl;
};

}  // extern "C"

static_assert(offsetof(IntelControlVtbl, QueryDisplayDevice) == 12 * sizeof(void*));
static_assert(offsetof(IntelControlVtbl, LoadGammaRamp) == 26 * sizeof(void*));
static_assert(offsetof(IntelControlVtbl, GetDeviceBlock) == 43 * sizeof(void*));
static_assert(offsetof(IntelControlVtbl, SetDeviceBlock) == 44 * sizeof(void*));

// Points every slot the adapter does not use at `notImplemented` (which
// answers E_NOTIMPL), for servers filling their table.
inline void setUnusedIntelControlSlots(IntelControlVtbl& table,
                                       IntelControlUnusedMethod notImplemented) {
    for (auto& slot : table.unused3to11) {
        slot = notImplemented;
    }
    for (auto& slot : table.unused13to25) {
        slot = notImplemented;
    }
    for (auto& slot : table.unused27to42) {
        slot = notImplemented;
    }
}

inline constexpr const char16_t* intelControlProgId = u"IgfxExt.CUIExternal";

// {F932C038-6484-45CA-8FA1-7C8C279F7AEE}
inline constexpr IID IID_IntelControl = {
    0xF932C038, 0x6484, 0x45CA, {0x8F, 0xA1, 0x7C, 0x8C, 0x27, 0x9F, 0x7A, 0xEE}};

// First argument and size of LoadGammaRamp.
inline constexpr std::uint32_t intelGammaRampKind = 4096;
inline constexpr std::uint32_t intelGammaRampBytes = 1536;

// {F64A0177-1CBC-46D8-9982-85FD1D59B9B1}: single-precision 3x3 matrix block.
inline constexpr GUID intelCscBlockGuid = {
    0xF64A0177, 0x1CBC, 0x46D8, {0x99, 0x82, 0x85, 0xFD, 0x1D, 0x59, 0xB9, 0xB1}};
inline constexpr std::uint32_t intelCscBlockBytes = 92;

// {366E8BB0-B5D8-4FB4-9BF3-6A37B0BE23E9}: double-precision matrix-and-offsets block.
inline constexpr GUID intelCscExBlockGuid = {
    0x366E8BB0, 0xB5D8, 0x4FB4, {0x9B, 0xF3, 0x6A, 0x37, 0xB0, 0xBE, 0x23, 0xE9}};
inline constexpr std::uint32_t intelCscExBlockBytes = 160;

// The device kind and status bit that mark the output the blocks are written for.
inline constexpr std::uint32_t intelPanelDeviceKind = 2;
inline constexpr std::uint32_t intelStatusFlagBit0 = 0x1;
