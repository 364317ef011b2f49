// vsnprintf and snprintf: the conversions d i u o x X c s p and %, with the
// flags - 0 + space #, a width and a precision (digits or *), and the length
// modifiers hh h l ll j z t. No floating point: TORVEX prints none.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/dos/runtime/c_names.h"

#ifndef TORVEX_RUNTIME_UNDER_TEST
#include <cstdio>
#endif

namespace {

// The text being made: everything counts, what fits is stored.
struct output {
  char* text;
  std::size_t room;  // bytes that may be stored before the terminator
  std::size_t count = 0;

  void put(char c) {
    if (count < room) text[count] = c;
    ++count;
  }
  void repeat(char c, int times) {
    for (; times > 0; --times) put(c);
  }
};

struct conversion {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;  // none given
  char length = 0;     // 'H' for hh, 'L' for ll, else the letter
};

// The digits of value in the base, least significant last; returns their count.
int digits_of(uintmax_t value, unsigned base, bool upper, char* digits) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = set[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  return count;
}

void put_number(output& out, const conversion& conv, uintmax_t value, bool negative, unsigned base, bool upper,
                const char* prefix) {
  char digits[24];
  int count = digits_of(value, base, upper, digits);
  if (conv.precision == 0 && value == 0) count = 0;  // "%.0d" of 0 prints no digit
  int zeros = conv.precision > count ? conv.precision - count : 0;
  if (base == 8 && conv.alternate && zeros == 0 && (count == 0 || digits[0] != '0')) zeros = 1;
  char sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : '\0';
  int prefix_length = 0;
  while (prefix[prefix_length] != '\0') ++prefix_length;
  int length = (sign != '\0' ? 1 : 0) + prefix_length + zeros + count;
  int pad = conv.width > length ? conv.width - length : 0;
  bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zero_pad) out.repeat(' ', pad);
  if (sign != '\0') out.put(sign);
  for (int i = 0; i < prefix_length; ++i) out.put(prefix[i]);
  if (zero_pad) out.repeat('0', pad);
  out.repeat('0', zeros);
  for (int i = 0; i < count; ++i) out.put(digits[i]);
  if (conv.left) out.repeat(' ', pad);
}

void put_text(output& out, const conversion& conv, const char* text, int length) {
  int pad = conv.width > length ? conv.width - length : 0;
  if (!conv.left) out.repeat(' ', pad);
  for (int i = 0; i < length; ++i) out.put(text[i]);
  if (conv.left) out.repeat(' ', pad);
}

uintmax_t unsigned_argument(const conversion& conv, std::va_list& arguments) {
  switch (conv.length) {
    case 'H': return static_cast<unsigned char>(va_arg(arguments, unsigned));
    case 'h': return static_cast<unsigned short>(va_arg(arguments, unsigned));
    case 'l': return va_arg(arguments, unsigned long);
    case 'L': return va_arg(arguments, unsigned long long);
    case 'j': return va_arg(arguments, uintmax_t);
    case 'z': return va_arg(arguments, std::size_t);
    case 't': return static_cast<uintmax_t>(va_arg(arguments, std::ptrdiff_t));
    default: return va_arg(arguments, unsigned);
  }
}

intmax_t signed_argument(const conversion& conv, std::va_list& arguments) {
  switch (conv.length) {
    case 'H': return static_cast<signed char>(va_arg(arguments, int));
    case 'h': return static_cast<short>(va_arg(arguments, int));
    case 'l': return va_arg(arguments, long);
    case 'L': return va_arg(arguments, long long);
    case 'j': return va_arg(arguments, intmax_t);
    case 'z': return static_cast<intmax_t>(va_arg(arguments, std::size_t));
    case 't': return va_arg(arguments, std::ptrdiff_t);
    default: return va_arg(arguments, int);
  }
}

int read_count(const char*& format, std::va_list& arguments) {
  if (*format == '*') {
    ++format;
    return va_arg(arguments, int);
  }
  int value = 0;
  while (*format >= '0' && *format <= '9') value = value * 10 + (*format++ - '0');
  return value;
}

// Reads one conversion after its '%' and prints it.
void convert(output& out, const char*& format, std::va_list& arguments) {
  conversion conv;
  for (;; ++format) {
    if (*format == '-') conv.left = true;
    else if (*format == '0') conv.zero = true;
    else if (*format == '+') conv.plus = true;
    else if (*format == ' ') conv.space = true;
    else if (*format == '#') conv.alternate = true;
    else break;
  }
  conv.width = read_count(format, arguments);
  if (conv.width < 0) {  // a negative * width is the - flag
    conv.left = true;
    conv.width = -conv.width;
  }
  if (*format == '.') {
    ++format;
    conv.precision = read_count(format, arguments);
    if (conv.precision < 0) conv.precision = -1;
  }
  if (*format == 'h' || *format == 'l') {
    conv.length = *format++;
    if (*format == conv.length) {
      conv.length = conv.length == 'h' ? 'H' : 'L';
      ++format;
    }
  } else if (*format == 'j' || *format == 'z' || *format == 't') {
    conv.length = *format++;
  }
  char kind = *format;
  if (kind == '\0') return;
  ++format;
  switch (kind) {
    case 'd':
    case 'i': {
      intmax_t value = signed_argument(conv, arguments);
      uintmax_t size = value < 0 ? 0 - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
      put_number(out, conv, size, value < 0, 10, false, "");
      break;
    }
    case 'u': put_number(out, conv, unsigned_argument(conv, arguments), false, 10, false, ""); break;
    case 'o': put_number(out, conv, unsigned_argument(conv, arguments), false, 8, false, ""); break;
    case 'x':
    case 'X': {
      uintmax_t value = unsigned_argument(conv, arguments);
      const char* prefix = conv.alternate && value != 0 ? (kind == 'x' ? "0x" : "0X") : "";
      conversion plain = conv;
      plain.plus = plain.space = false;
      put_number(out, plain, value, false, 16, kind == 'X', prefix);
      break;
    }
    case 'p': {
      conversion pointer = conv;
      pointer.plus = pointer.space = false;
      put_number(out, pointer, reinterpret_cast<uintptr_t>(va_arg(arguments, void*)), false, 16, false, "0x");
      break;
    }
    case 'c': {
      char c = static_cast<char>(va_arg(arguments, int));
      put_text(out, conv, &c, 1);
      break;
    }
    case 's': {
      const char* text = va_arg(arguments, const char*);
      if (text == nullptr) text = "(null)";
      int length = 0;
      while ((conv.precision < 0 || length < conv.precision) && text[length] != '\0') ++length;
      put_text(out, conv, text, length);
      break;
    }
    case '%': out.put('%'); break;
    default:  // not a conversion: printed as it stands
      out.put('%');
      out.put(kind);
      break;
  }
}

}  // namespace

extern "C" {

int C_NAME(vsnprintf)(char* text, std::size_t size, const char* format, std::va_list arguments) C_NOTHROW {
  output out{text, size > 0 ? size - 1 : 0};
  std::va_list walk;
  va_copy(walk, arguments);
  while (*format != '\0') {
    if (*format != '%') {
      out.put(*format++);
      continue;
    }
    ++format;
    convert(out, format, walk);
  }
  va_end(walk);
  if (size > 0) text[out.count < out.room ? out.count : out.room] = '\0';
  return static_cast<int>(out.count);
}

int C_NAME(snprintf)(char* text, std::size_t size, const char* format, ...) C_NOTHROW {
  std::va_list arguments;
  va_start(arguments, format);
  int length = C_NAME(vsnprintf)(text, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // extern "C"
