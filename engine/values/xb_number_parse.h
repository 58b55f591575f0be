// The two ways a field's number text becomes a double.
//
// xbParseNumber (declared with the other number routines) reads the fixed-width texts that numeric
// fields hold with plain integer arithmetic and one correctly rounded division; whatever it cannot
// settle that way (an exponent, more digits than a double holds exactly, more than 22 decimals,
// or a floating-point unit that computes with excess precision) it hands to the general reader
// below, which rounds correctly for every text. Both give the same double for every text.
//
// Threads: both readers use only their arguments and may run on any thread.
#ifndef XB_VALUES_XB_NUMBER_PARSE_H_
#define XB_VALUES_XB_NUMBER_PARSE_H_

#include <cstddef>

// The general reader: leading blanks, an optional sign, a plain decimal with an optional
// exponent, correctly rounded; a text that is not a number reads as 0. Never reads beyond len.
double xbParseNumberGeneral(const char* text, size_t len);

#endif  // XB_VALUES_XB_NUMBER_PARSE_H_
