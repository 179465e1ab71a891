// One date through the six layouts and the zone readers, as a Date: and as
// a Received: header.

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "mailparse_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::exact_copy value({reinterpret_cast<const char*>(data), size});
  // The value as a Date: header, and behind a ';' as a Received: header.
  parsed_mail record;
  parse_date(value.view(), record);
  const std::string received = "from a by b; " + std::string(value.view());
  parse_received(received, record);
  // Only dates the database can store, whatever the time zone: years 1 to
  // 9999 less two days at either end.
  constexpr int64_t first = -62135596800 + 2 * 86400;  // 0001-01-03 00:00:00 UTC
  constexpr int64_t last = 253402300799 - 2 * 86400;   // 9999-12-29 23:59:59 UTC
  for (const std::optional<int64_t>& date : {record.date, record.received_date})
    if (date) FUZZ_CHECK(*date >= first && *date <= last);
  // Both read the same text when the value holds no ';' of its own.
  if (value.view().find(';') == std::string_view::npos)
    FUZZ_CHECK(record.date == record.received_date);
  return 0;
}
