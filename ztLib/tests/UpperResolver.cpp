// A resolver module for the function stage's tests: answers its parameter in
// upper case, with the number of calls this loaded copy has had.
#include <cctype>
#include <cstdio>

extern "C" __attribute__((visibility("default"))) void resolve(const char* param, char* out) {
  static int calls = 0;
  ++calls;
  int n = 0;
  for (; param[n] && n < 4000; ++n) out[n] = static_cast<char>(std::toupper(param[n]));
  std::snprintf(out + n, 4096 - n, "#%d", calls);
}
