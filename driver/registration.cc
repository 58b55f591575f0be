// The registration record: the one data object the runtime reads, by offset, to learn who this
// driver is, where its entry procedure is, which operations it accepts and how large the per-file
// control blocks are that it allocates.
#include <cstddef>

#include "driver/driver_api.h"

// The supported operations, then without a gap the second counted list; the property handler
// answers membership queries on both.
constexpr uint8_t drv_SupportedOps[kDrvSupportedOpsBytes] = {
    64,                                                               // count
    1,  4,  2,  5,  3,  6,  52, 14, 7,  9,  10, 11, 12, 57, 13, 29,   //
    15, 16, 17, 72, 86, 18, 19, 20, 21, 23, 24, 65, 25, 26, 27, 28,   //
    61, 62, 31, 30, 54, 32, 33, 66, 67, 36, 37, 38, 63, 64, 60, 41,   //
    42, 43, 44, 47, 45, 46, 71, 85, 48, 49, 56, 50, 58, 98, 99, 102,  //
    7,                                                                // count
    1,  4,  6,  9,  18, 21, 22,                                       //
};

extern "C" XB_DRIVER_EXPORT const Drv_Registration dB3$DrvReg = {
    "dBase3",
    "ZRQDB3X.DLL",
    "DBF, NDX and DBT file driver",
    "dBase III",
    &DBASE3,
    {0x91, 0xA5, 0x94, 0x00, 0x00, 0xFE, 0x00, 0xFD, 0x00, 0xA0, 0x0F, 0xFE,
     0x00, 0x00, 0x00, 0xFD, 0x00, 0x00, 0x00, 0xA0, 0x0F, 0x00, 0x00, 0x00},
    0xFFFFFFFFu,
    0x7FFFFFFFu,
    sizeof(Drv_FLD),
    sizeof(Drv_KCB),
    sizeof(Drv_MCB),
    sizeof(Drv_FCB),
    {0},
    drv_SupportedOps,
    "ZRQDB3SX.DLL",
    &drv_CreateInterface,
};

namespace {

// Every operation the runtime is told of is one the dispatcher serves.
constexpr bool EveryListedOperationIsServed() {
  for (size_t i = 1; i <= kDrvSupportedOpsCount; ++i) {
    if (!(FindOperation(drv_SupportedOps[i]).flags & kOpfListed)) return false;
  }
  return drv_SupportedOps[0] == kDrvSupportedOpsCount &&
         drv_SupportedOps[1 + kDrvSupportedOpsCount] == kDrvSecondListCount;
}
static_assert(EveryListedOperationIsServed());

}  // namespace

const Drv_Registration* drv_Registration() {
  return &dB3$DrvReg;
}

uint32_t drv_CapabilityWord() {
  const uint8_t* c = dB3$DrvReg.capabilities;
  return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
         static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[3]) << 24;
}
