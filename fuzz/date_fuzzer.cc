// One Date: header value through the six layouts and the zone readers.

#include <cstdint>

#include "fuzz_support.h"
#include "mailparse_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::exact_copy value({reinterpret_cast<const char*>(data), size});
  parsed_mail record;
  record.date = INT64_MIN;  // tells "left alone" from any date a layout can give
  parse_date(value.view(), record);
  if (record.date == INT64_MIN) return 0;
  // Years 0 to 9999, shifted by a zone of at most 99:59 either way.
  constexpr int64_t first = -62167219200 - 100 * 3600;  // 0000-01-01 00:00:00 UTC
  constexpr int64_t last = 253402300799 + 100 * 3600;   // 9999-12-31 23:59:59 UTC
  FUZZ_CHECK(record.date >= first && record.date <= last);
  return 0;
}
