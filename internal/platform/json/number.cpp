#include "internal/platform/json/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace crv::json {

void AppendNumber(std::string* out, double d) {
  if (d == 0) {  // also -0
    out->push_back('0');
    return;
  }
  char buf[40];
  // Whole numbers below 2^53 are common (counts, versions) and print exactly as integers.
  if (std::fabs(d) < 9007199254740992.0 && std::trunc(d) == d) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(d));
    out->append(buf, r.ptr);
    return;
  }
  // The shortest round-trip digits in scientific form: [-]D[.DDD]e(+|-)XX.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out->push_back('-');
    ++p;
  }
  char digits[24];
  int k = 0;
  while (*p != 'e') {
    if (*p != '.') digits[k++] = *p;
    ++p;
  }
  ++p;  // 'e'
  int exp = 0;
  std::from_chars(*p == '+' ? p + 1 : p, r.ptr, exp);
  const int n = exp + 1;  // position of the decimal point relative to the digits
  if (k <= n && n <= 21) {
    out->append(digits, k);
    out->append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out->append(digits, n);
    out->push_back('.');
    out->append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out->append("0.");
    out->append(-n, '0');
    out->append(digits, k);
  } else {
    out->push_back(digits[0]);
    if (k > 1) {
      out->push_back('.');
      out->append(digits + 1, k - 1);
    }
    out->push_back('e');
    out->push_back(n - 1 < 0 ? '-' : '+');
    out->append(std::to_string(std::abs(n - 1)));
  }
}

}  // namespace crv::json
