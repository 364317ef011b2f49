// The 64-bit division that a 32-bit processor has no instruction for, under
// the names the compiler calls (compiler-rt's and libgcc's).
#include <cstdint>

#include "platform/dos/runtime/c_names.h"

namespace {

// Shift and subtract, one quotient bit a step, from the divisor's highest
// position under the dividend's down.
uint64_t divide(uint64_t dividend, uint64_t divisor, uint64_t& remainder) {
  if (divisor == 0) __builtin_trap();
  uint64_t quotient = 0;
  if (dividend >= divisor) {
    int shift = __builtin_clzll(divisor) - __builtin_clzll(dividend);
    divisor <<= shift;
    for (; shift >= 0; --shift, divisor >>= 1) {
      quotient <<= 1;
      if (dividend >= divisor) {
        dividend -= divisor;
        quotient |= 1;
      }
    }
  }
  remainder = dividend;
  return quotient;
}

uint64_t magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

int64_t with_sign(uint64_t value, bool negative) {
  return static_cast<int64_t>(negative ? 0 - value : value);
}

}  // namespace

extern "C" {

uint64_t C_NAME(__udivdi3)(uint64_t dividend, uint64_t divisor) {
  uint64_t remainder;
  return divide(dividend, divisor, remainder);
}

uint64_t C_NAME(__umoddi3)(uint64_t dividend, uint64_t divisor) {
  uint64_t remainder;
  divide(dividend, divisor, remainder);
  return remainder;
}

// Truncated toward zero; the remainder takes the dividend's sign.
int64_t C_NAME(__divdi3)(int64_t dividend, int64_t divisor) {
  uint64_t remainder;
  return with_sign(divide(magnitude(dividend), magnitude(divisor), remainder), (dividend < 0) != (divisor < 0));
}

int64_t C_NAME(__moddi3)(int64_t dividend, int64_t divisor) {
  uint64_t remainder;
  divide(magnitude(dividend), magnitude(divisor), remainder);
  return with_sign(remainder, dividend < 0);
}

}  // extern "C"
