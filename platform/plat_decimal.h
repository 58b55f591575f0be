// Decimal text of a double with a fixed count of decimals: the one rounding rule that the engine's
// number fields and the runtime stand-in's real-to-text routine share.
//
// The value is taken as written: its shortest decimal text that reads back as the same double
// (so 1.005 is "1.005", not 1.00499999999999989...), rounded half away from zero at the decimals
// by decimal arithmetic on those digits. No binary rounding happens on the way, so a wide field
// keeps every digit the double carries (4e15 stays 4000000000000000, 2.0 with 15 decimals stays
// 2.000000000000000). A result that shows as zero carries no sign.
#ifndef XB_PLATFORM_PLAT_DECIMAL_H_
#define XB_PLATFORM_PLAT_DECIMAL_H_

#include <cstddef>
#include <cstdint>

// Writes the text ("-" when negative, at least one digit before the point, "." and exactly
// decimals digits when decimals > 0) and a NUL into out, which holds room bytes. Returns the
// length without the NUL, or 0 when the value is not finite, decimals is negative or the text
// does not fit in room.
std::size_t plat_FormatDecimal(double value, std::int32_t decimals, char* out, std::size_t room);

#endif  // XB_PLATFORM_PLAT_DECIMAL_H_
