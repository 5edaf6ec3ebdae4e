// Log texts of the codec-interface numbers (codes, states, interlace values,
// colours, picture flags) and the small rational arithmetic that video
// descriptions share. Pure functions; only approximateRational throws.
#pragma once

#include <string>

#include "ZTCodecInterface.h"

namespace zt_ci {

std::string resultText(int code);
std::string stateText(unsigned state);
std::string interlaceText(int interlace);
std::string colorText(unsigned fourCC);
// The four characters of a FourCC word, lowest byte first.
std::string fourCCText(unsigned fourCC);
// Three characters: K/T/I, P, D (see ZTCI_PICFLAG_*); higher bits ignored.
std::string pictureFlagsText(unsigned flags);

// Euclid; gcd(a, 0) == a.
unsigned gcd(unsigned a, unsigned b);

// Reduces num/den in place by their greatest common divisor. A zero
// denominator is a caller's mistake: it is logged as a failed assertion and
// the fraction is left exactly as given (answer false), so that no caller
// ever sees a made-up 1/0.
bool reduceFraction(unsigned* num, unsigned* den);

// Height of one field: (height + 1) / 2 for the two-field and separate-field
// interlace values (the first field gets the odd line), else height.
unsigned getFieldHeight(unsigned height, int interlace);

// Continued-fraction approximation of value to the given absolute precision.
// The numerator is the rounded product of the denominator and the value.
// Throws a new JTextError (code 100) when the precision is below 2^-20, the
// magnitude above 1024 or the expansion does not converge. Library code uses
// the non-throwing form below.
void approximateRational(unsigned* num, unsigned* den, double value, double precision);

// The same without throwing: answers nullptr on success, or the text of the
// refusal with num/den untouched.
const char* tryApproximateRational(unsigned* num, unsigned* den, double value, double precision) noexcept;

}  // namespace zt_ci
