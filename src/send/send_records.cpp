/*
 * Prepares what surrounds a send: the folder for the Sent copy, the JSON documents for a dry run
 * and for a delivery, and the texts and contact values to be recorded. The functions keep no
 * shared state and do not call one another, so callers may use them in any order. Results depend
 * on the arguments, apart from the configured Google host list and the system clock. In the JSON
 * documents an absent optional becomes null, so its key is still present.
 */
#include "send/send_records.h"

#include <chrono>

#include "core/settings.h"
#include "core/text.h"

namespace bridge {
namespace {

json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

std::optional<std::string> sent_copy_folder(const std::optional<std::string>& sent_path,
                                            const Account& account) {
  if (!sent_path) return std::nullopt;
  // Both conditions must hold before the host is compared: a mode such as "resend" keeps the path
  // even when an SMTP host is still stored.
  if (account.smtp_mode == "smtp" && account.smtp_host) {
    std::string host = ascii_lower(trim(*account.smtp_host));
    for (const auto& google : settings::google_smtp_hosts())
      if (host == google) return std::nullopt;
  }
  return sent_path;
}

json send_preview_json(const Account& account, const OutgoingMessage& m,
                       const std::vector<std::string>& attachment_paths,
                       const std::optional<std::string>& would_save_to_sent) {
  return {{"account", account.email}, {"attachments", attachment_paths},
          {"bcc", m.bcc},             {"cc", m.cc},
          {"dryRun", true},           {"from", m.from},
          {"html", nullable(m.html)}, {"sent", false},
          {"subject", m.subject},     {"text", nullable(m.text)},
          {"to", m.to},               {"via", account.smtp_mode},
          {"wouldSaveToSent", nullable(would_save_to_sent)}};
}

json send_result_json(const Account& account, const OutgoingMessage& m,
                      const std::optional<std::string>& provider_message_id,
                      bool saved_to_sent_folder, std::optional<int64_t> sent_log_id) {
  return {{"account", account.email},
          {"bcc", m.bcc},
          {"cc", m.cc},
          {"from", m.from},
          {"messageId", nullable(provider_message_id)},
          {"savedToSentFolder", saved_to_sent_folder},
          {"sent", true},
          {"sentLogId", sent_log_id ? json(*sent_log_id) : json(nullptr)},
          {"subject", m.subject},
          {"to", m.to},
          {"via", account.smtp_mode}};
}

std::optional<std::string> attachments_json(const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return std::nullopt;
  json list = json::array();
  for (const auto& a : attachments) list.push_back({{"filename", a.filename}, {"path", a.path}});
  return dump_compact(list);
}

std::optional<std::string> joined_addresses(const std::vector<std::string>& addresses,
                                            bool absent_if_empty) {
  // An empty list without the flag gives a present but empty string, which callers can tell from
  // an absent one.
  if (addresses.empty() && absent_if_empty) return std::nullopt;
  std::string out;
  for (const auto& a : addresses) {
    // The separator depends on the text so far, not on the position, so an empty first entry
    // leaves no leading comma.
    if (!out.empty()) out += ", ";
    out += a;
  }
  return out;
}

std::optional<ContactUpdate> contact_update(std::string_view recipient) {
  std::string text = trim(recipient);
  std::string address = text;
  std::optional<std::string> name;
  size_t lt = text.rfind('<'), gt = text.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && lt < gt) {
    address = trim(std::string_view(text).substr(lt + 1, gt - lt - 1));
    std::string n = trim(std::string_view(text).substr(0, lt));
    size_t first = n.find_first_not_of('"'), last = n.find_last_not_of('"');
    // A name of nothing but quotes has no first position; without this test substr would throw.
    n = first == std::string::npos ? std::string() : trim(n.substr(first, last - first + 1));
    if (!n.empty()) name = std::move(n);
  }
  std::string email = to_lower(trim(address));
  if (email.find('@') == std::string::npos) return std::nullopt;
  return ContactUpdate{std::move(email), std::move(name)};
}

int64_t sent_at_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace bridge
