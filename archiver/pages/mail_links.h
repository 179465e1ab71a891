#pragma once
// URIs made from a mail's header data: the reply link of a mail page, a
// mailto: URI (RFC 6068), and the mid: URI (RFC 2392) that names a mail by
// its Message-ID. Every byte of the mail reaches them percent-encoded, so
// they hold only ASCII letters, digits, "-._~", "@", ":", "?", "=", "&" and
// "%" escapes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Who else a reply to all goes to, and the thread it continues.
struct reply_all {
  /// The author and every To and Cc address of the mail, in that order.
  std::vector<std::string_view> addresses;
  /// The mail's own chain of ids (chain_ids), oldest first.
  std::vector<std::string_view> references;
};

/// A link that starts a reply to the list at `list_address`: mailto: the
/// address, with the header fields In-Reply-To (the angle-bracketed
/// `message_id`, when the mail has one), References (the angle-bracketed
/// ids of `all.references` and `message_id`, when there are any), cc (the
/// plain addresses of `all.addresses` but the list's own, each once, any
/// case) and subject ("Re: " and `subject`, unless it already begins with
/// "Re:" in any case; control characters, line ends among them, become
/// spaces). Returns nullopt when the address, less white space at either
/// end, is not a plain address local@domain (the default "unknown ml" of a
/// list without a known address is not).
std::optional<std::string> reply_mailto(std::string_view list_address,
                                        std::optional<std::string_view> message_id,
                                        std::string_view subject, const reply_all& all = {});

/// The mid: URI of the Message-ID `message_id` (without angle brackets).
std::string mid_uri(std::string_view message_id);
