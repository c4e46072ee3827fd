// Shortest decimal texts of doubles: the fewest significant digits that read back as the same
// double, whatever the notation around them. Every float text of the system is built here.
#pragma once

#include <string>

namespace kyt {

// Plain positional notation, never an exponent: 1e23 gives "1" and 23 zeros, 1e-7 gives
// "0.0000001", -0.0 gives "-0". For a finite value; NaN and infinities give "nan", "inf", "-inf".
std::string ShortestPlainFloat(double f);

// Exponent notation with the exponent's sign and without leading zeros: "1e-7", "1.5e+300".
// `min_exponent_digits` pads the exponent with zeros ("1e-07" with 2). For a finite value;
// NaN and infinities give "nan", "inf", "-inf".
std::string ShortestExponentFloat(double f, int min_exponent_digits = 1);

// The decimal exponent of the first of those digits (5 for 123456.5, 21 for 1e21); 0 for zero
// and non-finite values.
int ShortestFloatExponent(double f);

// The number form of JSON writers: exponent notation when the magnitude is below 1e-6 or at
// least 1e21, plain otherwise; zero is "0" (or "-0").
std::string ShortestJSONFloat(double f);

}  // namespace kyt
