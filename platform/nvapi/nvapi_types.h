// NVAPI as the graphics adapter reaches it: a shared library that exports
// extern "C" void* nvapi_QueryInterface(std::uint32_t id) and hands out its
// functions by 32-bit interface identifier. A driver (or a simulated one)
// plugs in by serving the two functions below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef std::int32_t NvStatus;

// The entry point the loader resolves in the library.
typedef void* (*NvQueryInterfaceFn)(std::uint32_t id);

// Readies NVAPI for the process: 0 when ready.
typedef NvStatus (*NvInitializeFn)(void);

typedef struct NvColorBlock NvColorBlock;
// Loads a colour matrix and two 1024-entry tables for one display.
typedef NvStatus (*NvColorControlFn)(std::uint32_t displayId, NvColorBlock* block);

// 176 bytes, little-endian; everything not listed is zero.
struct NvColorBlock {
    std::uint32_t version;  // structure version in the high 16 bits, size in the low 16
    std::uint32_t word4;    // NVAPI's; the graphics adapter sends 2
    std::uint32_t word8;    // NVAPI's; the graphics adapter sends 2
    std::uint8_t reserved12[60];
    std::uint32_t flags;
    float matrix[3][4];  // row r gives output channel r; column 3 is 0.0
    std::uint32_t reserved124;
    float* inputTable;   // 1024 entries of red, green, blue
    float* outputTable;  // 1024 entries of red, green, blue
    void* data;          // the block both tables live in
    std::uint32_t dataBytes;
    std::uint8_t reserved156[20];
};

}  // extern "C"

namespace vexa::nvapi {

inline constexpr char queryInterfaceSymbol[] = "nvapi_QueryInterface";

inline constexpr std::uint32_t initializeId = 0x0150E828;
inline constexpr std::uint32_t colorControlId = 0xFCABD23A;

// Status values.
inline constexpr NvStatus ok = 0;
inline constexpr NvStatus error = -1;
inline constexpr NvStatus libraryNotFound = -2;
inline constexpr NvStatus noImplementation = -3;
inline constexpr NvStatus apiNotInitialized = -4;
inline constexpr NvStatus invalidArgument = -5;
inline constexpr NvStatus incompatibleStructVersion = -9;

inline constexpr std::uint32_t colorBlockVersion = 0x000300B0;  // version 3, 176 bytes
inline constexpr int colorTableEntries = 1024;
inline constexpr std::size_t colorTableBytes = colorTableEntries * 3 * sizeof(float);  // 12288
inline constexpr std::size_t colorDataBytes = 2 * colorTableBytes;                     // 24576

static_assert(sizeof(NvColorBlock) == 176);
static_assert(offsetof(NvColorBlock, word4) == 4 && offsetof(NvColorBlock, word8) == 8);
static_assert(offsetof(NvColorBlock, flags) == 72);
static_assert(offsetof(NvColorBlock, matrix) == 76);
static_assert(offsetof(NvColorBlock, reserved124) == 124);
static_assert(offsetof(NvColorBlock, inputTable) == 128);
static_assert(offsetof(NvColorBlock, outputTable) == 136);
static_assert(offsetof(NvColorBlock, data) == 144);
static_assert(offsetof(NvColorBlock, dataBytes) == 152);

}  // namespace vexa::nvapi
