// Compiled alone by the dropped_result tests: without KEEP it must fail, with KEEP it must build.
#include "tressavo/common/result.hpp"

tressavo::common::Result<int, int> parse(const char* text);

#ifdef KEEP
int kept(const char* text) {
  (void)parse(text);  // a deliberate drop says so
  return parse(text).value_or(0);
}
#else
void dropped(const char* text) { parse(text); }
#endif
