// The registration record: the one data object the runtime reads, by offset, to learn who a driver
// is, where its entry procedure is, which operations it accepts and how large the per-file control
// blocks are that it allocates. Packed, integers little-endian; on a 32-bit target every offset
// below is the one the runtime reads.
#ifndef XB_ABI_REGISTRATION_H_
#define XB_ABI_REGISTRATION_H_

#include <cstddef>
#include <cstdint>

#include "abi/control_blocks.h"
#include "abi/runtime_objects.h"

// Makes the dictionary interface object of the development environment; null when it cannot.
using Drv_InterfaceFactory = void* (*)();

// The supported-operation list: a counted list of 64 codes, then without a gap a second counted
// list of 7 bytes.
constexpr size_t kDrvSupportedOpsCount = 64;
constexpr size_t kDrvSecondListCount = 7;
constexpr size_t kDrvSupportedOpsBytes = 1 + kDrvSupportedOpsCount + 1 + kDrvSecondListCount;

#pragma pack(push, 1)
struct Drv_Registration {
  char name[21];    // "dBase3"
  char module[13];  // "ZRQDB3X.DLL"
  char notice[41];
  char description[31];      // "dBase III"
  ZrDriverEntry entry;       // DBASE3
  uint8_t capabilities[24];  // read by the runtime; bits 22 and 24 also by properties
  uint32_t all_ones;         // 0xFFFFFFFF
  uint32_t max_positive;     // 0x7FFFFFFF
  uint32_t fld_size;         // sizeof(Drv_FLD)
  uint32_t kcb_size;         // sizeof(Drv_KCB)
  uint32_t mcb_size;         // sizeof(Drv_MCB)
  uint32_t fcb_size;         // sizeof(Drv_FCB)
  uint8_t zero[12];
  const uint8_t* operations;  // the supported-operation list
  char companion[13];         // "ZRQDB3SX.DLL"
  Drv_InterfaceFactory create_interface;
};
#pragma pack(pop)

#if defined(__i386__) || defined(_M_IX86)
static_assert(offsetof(Drv_Registration, name) == 0);
static_assert(offsetof(Drv_Registration, module) == 21);
static_assert(offsetof(Drv_Registration, notice) == 34);
static_assert(offsetof(Drv_Registration, description) == 75);
static_assert(offsetof(Drv_Registration, entry) == 106);
static_assert(offsetof(Drv_Registration, capabilities) == 110);
static_assert(offsetof(Drv_Registration, all_ones) == 134);
static_assert(offsetof(Drv_Registration, max_positive) == 138);
static_assert(offsetof(Drv_Registration, fld_size) == 142);
static_assert(offsetof(Drv_Registration, kcb_size) == 146);
static_assert(offsetof(Drv_Registration, mcb_size) == 150);
static_assert(offsetof(Drv_Registration, fcb_size) == 154);
static_assert(offsetof(Drv_Registration, zero) == 158);
static_assert(offsetof(Drv_Registration, operations) == 170);
static_assert(offsetof(Drv_Registration, companion) == 174);
static_assert(offsetof(Drv_Registration, create_interface) == 187);
static_assert(sizeof(Drv_Registration) == 191);
#endif

#endif  // XB_ABI_REGISTRATION_H_
