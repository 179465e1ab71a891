#include "mailparse/mailparse.h"

const std::string* parsed_mail::parent_id() const {
  if (!references.empty()) return &references.back();
  return in_reply_to ? &*in_reply_to : nullptr;
}
