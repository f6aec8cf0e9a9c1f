/*
 * Carries one send request from account lookup to the stored records. send_email_action resolves
 * and checks everything first, builds an OutgoingMessage, and then either returns a preview or
 * passes the message to deliver, which picks Resend or SMTP. What comes back as Delivered feeds
 * the Sent copy, the log row and the JSON result. The delivery is the dividing line: before it a
 * failed step returns its error, after it a failure only changes what the result reports.
 */
#include "send/send_email.h"

#include <optional>
#include <string>

#include "imap/imap_settings.h"
#include "mailbox/append.h"
#include "mailbox/imap_account.h"
#include "mime/html_to_text.h"
#include "secrets/access_token.h"
#include "secrets/credentials.h"
#include "send/body.h"
#include "send/outgoing_message.h"
#include "send/resend_delivery.h"
#include "send/send_log.h"
#include "send/send_records.h"
#include "send/sender.h"
#include "send/smtp_delivery.h"
#include "store/account.h"
#include "store/account_credentials.h"
#include "store/selectors.h"

namespace bridge {
namespace {

// What a delivery leaves for the Sent copy and the records.
struct Delivered {
  std::optional<std::string> provider_message_id;
  // Absent after Resend, which gets JSON instead of a formatted message; save_sent_copy then has
  // to build the bytes itself.
  std::optional<std::string> bytes;  // the formatted message as sent by SMTP
};

// A provider account signs in with a fresh access token, and only at its
// provider's servers; any other account with its stored password.
Result<SmtpAuth> smtp_auth(AccessTokens& tokens, const SmtpAccountSettings& settings) {
  // A secret that does not parse as an OAuth credential is taken to be a plain password.
  auto oauth = parse_oauth_credential(settings.secret);
  if (!oauth) return SmtpAuth{SmtpAuth::Mechanism::Password, settings.secret};
  // The host is checked before a token is asked for, so a wrong server setting ends here and no
  // token goes to a server the provider does not own.
  if (!provider_owns_host(oauth->provider, settings.server.host))
    return fail(provider_host_refused(oauth->provider).text());
  TRY(std::string token, with_text(provider_access_token(tokens, oauth->provider, oauth->account_id)));
  return SmtpAuth{SmtpAuth::Mechanism::XOAuth2, std::move(token)};
}

Result<Delivered> deliver(AccessTokens& tokens, const Account& account, const Credentials& credentials,
                          const OutgoingMessage& message) {
  // Any mode other than exactly "resend" goes out by SMTP.
  if (account.smtp_mode == "resend") {
    TRY(auto accepted, deliver_resend(account, credentials, message));
    return Delivered{std::move(accepted.id), std::nullopt};
  }
  TRY(auto settings, smtp_account_settings(account, credentials));
  TRY(auto auth, smtp_auth(tokens, settings));
  TRY(auto sent, with_text(deliver_smtp(settings.server, auth, message)));
  return Delivered{std::move(sent.provider_message_id), std::move(sent.bytes)};
}

// Where the copy of the sent message goes, when the account has a Sent folder
// that gets one and an IMAP secret to reach it.
struct CopyTarget {
  std::string folder;
  ImapSettings settings;
};

// Nothing is returned unless there is both a folder and an IMAP secret; the send goes on without a
// copy in that case.
std::optional<CopyTarget> copy_target(const std::optional<std::string>& folder,
                                      const Account& account, const Credentials& credentials) {
  if (!folder || !credentials.imap) return std::nullopt;
  return CopyTarget{*folder, build_imap_settings(account, *credentials.imap)};
}

// The copy, seen, with the bytes SMTP delivered or, after Resend, the message
// built now. Any failure only means no copy: the message is already out.
bool save_sent_copy(SessionPool& pool, const CopyTarget& target, const OutgoingMessage& message,
                    const std::optional<std::string>& delivered_bytes) {
  std::string bytes;
  if (delivered_bytes) {
    bytes = *delivered_bytes;
  } else {
    // The build reads the attachments from disk again and dates the message now. A file that has
    // gone since the delivery means no copy, not a failed send.
    auto built = build_outgoing_message(message);
    if (!built) return false;
    bytes = std::move(built->bytes);
  }
  return pooled_append(pool, target.settings, target.folder, bytes, {"\\Seen"}).ok();
}

}  // namespace

Result<json> send_email_action(BridgeContext& ctx, const SendRequest& request) {
  TRY(ResolvedAccount resolved, resolve_account(ctx.db, request.account));
  const Account& account = resolved.account;
  TRY(std::optional<Identity> identity,
      sender_identity(account, resolved.identity, request.from,
                      [&] { return load_identities(ctx.db, account.id); }));
  // A preview sends nothing, so it is allowed while the account is paused.
  if (!request.dry_run) TRY_STATUS(ensure_not_paused(ctx, account));
  Credentials credentials = account_credentials(*ctx.credentials, account);
  TRY(Recipients recipients, check_send_request(request, ctx.max_recipients));

  // Points into identity, which must therefore outlive it; null means no identity was chosen.
  const Identity* sender = identity ? &*identity : nullptr;
  auto html = append_signature_html(request.html, request.append_signature,
                                    choose_signature(account, sender));
  // The HTML comes first because the text body is worked out from it with the signature already in
  // place.
  auto text = plain_text_body(request.text, html, html_to_text);
  TRY(auto attachments, collect_attachments(request.attachments));
  OutgoingMessage message{sender_mailbox(account, sender),
                          std::move(recipients.to),
                          std::move(recipients.cc),
                          std::move(recipients.bcc),
                          request.subject,
                          std::move(attachments),
                          std::move(html),
                          std::move(text),
                          request.reply_to};

  auto sent_folder = sent_copy_folder(special_folder(ctx.db, account.id, "sent"), account);
  auto target = copy_target(sent_folder, account, credentials);
  // The preview leaves here, after all the checks but before anything is sent or recorded.
  if (request.dry_run)
    return send_preview_json(account, message, request.attachments, sent_folder);

  TRY(Delivered delivered, deliver(ctx.tokens, account, credentials, message));

  // From here on nothing may return an error: the message is out, and a caller that saw a failure
  // might send it again. Without a target no append is tried and appended is false.
  bool appended = target && save_sent_copy(ctx.pool, *target, message, delivered.bytes);
  auto log_id = insert_sent_log(ctx.db, account, message,
                                {delivered.provider_message_id, appended, sent_at_now()});
  record_contacts(ctx.db, message);
  // A failed log insert shows up only as a missing row id in the result.
  return send_result_json(account, message, delivered.provider_message_id, appended,
                          log_id ? std::optional<int64_t>(*log_id) : std::nullopt);
}

}  // namespace bridge
