// Number formatting in the ECMAScript form (shortest round-trip digits).
#pragma once

#include <string>

namespace crv::json {

// Appends a finite `d` as ECMAScript's Number::toString writes it: the shortest digits that
// read back as `d`, plain notation for 1e-6 <= |d| < 1e21, exponent notation otherwise
// ("1e-7", "1e+21", "1.5e+300"). -0 is written as "0". The caller rejects NaN and infinities.
void AppendNumber(std::string* out, double d);

}  // namespace crv::json
