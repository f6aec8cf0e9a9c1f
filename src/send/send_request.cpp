/*
 * Turns the raw recipient items of a request into clean lists, checks the request as a whole, and
 * settles which identity the message goes out from. Checking works on the split lists, so limits
 * and address tests apply to single addresses and not to the items as typed. Nothing here contacts
 * a server; identities come through a loader the caller passes in, and failures are returned as
 * texts.
 */
#include "send/send_request.h"

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {

std::vector<std::string> split_recipients(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    size_t start = 0;
    for (;;) {
      size_t comma = item.find(',', start);
      std::string piece = trim(std::string_view(item).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

Result<Recipients> check_send_request(const SendRequest& request, size_t max_recipients) {
  Recipients r{split_recipients(request.to), split_recipients(request.cc),
               split_recipients(request.bcc)};
  if (r.to.empty()) return fail("no recipients — `to` is required");
  // An address repeated within or across the lists counts each time; a total equal to the limit
  // passes.
  size_t n = r.to.size() + r.cc.size() + r.bcc.size();
  if (n > max_recipients)
    return fail(fmt::format(
        "{} recipients exceeds the safety limit of {} (raise it with --max-recipients if this is "
        "deliberate)",
        n, max_recipients));
  for (const auto* list : {&r.to, &r.cc, &r.bcc})
    for (const auto& address : *list)
      if (address.find('@') == std::string::npos)
        return fail(fmt::format("{} is not an e-mail address", address));
  if (trim(request.subject).empty()) return fail("subject is required");
  if (!request.html && !request.text) return fail("nothing to send — provide html or text");
  return r;
}

Result<std::optional<Identity>> sender_identity(const Account& account,
                                                const std::optional<Identity>& selected,
                                                const std::optional<std::string>& from,
                                                const IdentityLoader& load_identities) {
  std::string wanted = from ? trim(*from) : std::string();
  if (wanted.empty()) return selected;
  // This comes before the loader, so sending as the account itself works even when identities
  // cannot be loaded, and it overrides a selected identity.
  if (ascii_iequals(wanted, account.email)) return std::optional<Identity>();
  TRY(auto identities, load_identities());
  for (const auto& identity : identities)
    if (ascii_iequals(identity.email, wanted)) return std::optional<Identity>(identity);
  std::string known;
  for (const auto& identity : identities) {
    if (!known.empty()) known += ", ";
    known += identity.email;
  }
  return fail(fmt::format("{} cannot send as {}. Its send-as addresses: {}", account.email, wanted,
                          known.empty() ? "none" : known));
}

}  // namespace bridge
