/*
 * Builds the JSON account reports by combining account rows with credentials, send-as addresses,
 * the paused list and the sent folder. Credentials are read through account_credentials and
 * reduced to booleans before they reach the output. A failed load of accounts or identities ends
 * the whole report, while a failed lookup of the sent folder or of the refresh token shows as null
 * or false. The builders at the end also produce the before and after values of the account edits,
 * so a changed key there changes both.
 */
#include "store/account_reports.h"

#include <algorithm>

#include "core/text.h"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "store/account_credentials.h"
#include "store/selectors.h"
#include "store/settings_values.h"

namespace bridge {
namespace {

constexpr const char* kVersion = "0.5.1";

// Absent text becomes JSON null, so the key stays in the report.
json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Null covers both an account without such a folder and a failed query, because special_folder
// gives absent for both.
json folder_or_null(AppDb& db, int64_t account_id) {
  return text_or_null(special_folder(db, account_id, "sent"));
}

bool is_paused(const std::vector<int64_t>& paused, int64_t id) {
  return std::find(paused.begin(), paused.end(), id) != paused.end();
}

// Compares exactly; any other mode is reported as SMTP.
bool sends_by_resend(const Account& account) { return account.smtp_mode == "resend"; }

json send_as_addresses(const std::vector<Identity>& identities) {
  json out = json::array();
  for (const auto& identity : identities) out.push_back(identity.email);
  return out;
}

json incoming_block(CredentialStore& store, const Account& account,
                    std::optional<ProviderKind> provider, const Credentials& credentials) {
  json block = {{"host", account.imap_host},
                {"port", account.imap_port},
                {"protocol", "imap"},
                {"security", account.imap_security},
                {"username", imap_login_name(account)}};
  // Adds authentication with hasPassword or signedIn to the block. The presence of the IMAP
  // credential matters only for a password account.
  return merge_json_object(std::move(block), describe_authentication(store, provider, account,
                                                                     credentials.imap.has_value()));
}

json outgoing_block(CredentialStore& store, const Account& account,
                    std::optional<ProviderKind> provider, const Credentials& credentials) {
  // Resend has neither server nor login, so this block carries the sender address and whether a
  // key is there, and skips describe_authentication.
  if (sends_by_resend(account))
    return {{"fromAddress", text_or_null(account.resend_from_address)},
            {"hasApiKey", credentials.resend.has_value()},
            {"mode", "resend"}};
  // The SMTP columns can be absent and then show as null, unlike the IMAP ones above.
  json block = {{"host", text_or_null(account.smtp_host)},
                {"mode", "smtp"},
                {"port", account.smtp_port ? json(*account.smtp_port) : json(nullptr)},
                {"security", text_or_null(account.smtp_security)},
                {"username", smtp_login_name(account)}};
  return merge_json_object(std::move(block), describe_authentication(store, provider, account,
                                                                     credentials.smtp.has_value()));
}

Result<json> settings_element(StoreContext ctx, const Account& account) {
  Credentials credentials = account_credentials(ctx.credentials, account);
  std::optional<ProviderKind> provider;
  // The IMAP password column alone decides the provider, and the result serves the outgoing block
  // as well. Without that column the account is described as a password account.
  if (account.imap_password_enc) provider = parse_oauth_marker(*account.imap_password_enc);
  json outgoing = outgoing_block(ctx.credentials, account, provider, credentials);
  TRY(auto identities, load_identities(ctx.db, account.id));
  json send_as = json::array();
  for (const auto& identity : identities) send_as.push_back(identity_json(identity));
  // Starts from color, displayName and signatureHtml; the lines below add the remaining keys to
  // the same object.
  json element = account_view_json(account);
  element["email"] = account.email;
  element["id"] = account.id;
  element["incoming"] = incoming_block(ctx.credentials, account, provider, credentials);
  element["outgoing"] = std::move(outgoing);
  element["paused"] = is_paused(read_paused_accounts(ctx.db), account.id);
  element["sendAs"] = std::move(send_as);
  element["sentFolder"] = folder_or_null(ctx.db, account.id);
  return element;
}

}  // namespace

Result<json> list_accounts_action(StoreContext ctx) {
  TRY(auto accounts, load_accounts(ctx.db));
  // Read once here and searched for each account in the loop.
  auto paused = read_paused_accounts(ctx.db);
  json list = json::array();
  for (const auto& account : accounts) {
    Credentials credentials = account_credentials(ctx.credentials, account);
    // Resend needs only its key, while SMTP needs both a credential and a host: an SMTP account
    // with a stored password but no smtp_host gives canSend false.
    bool can_send = sends_by_resend(account)
                        ? credentials.resend.has_value()
                        : credentials.smtp.has_value() && account.smtp_host.has_value();
    TRY(auto identities, load_identities(ctx.db, account.id));
    // A signature of nothing but blanks counts as none.
    bool has_signature = account.signature_html && !trim(*account.signature_html).empty();
    list.push_back({{"canRead", credentials.imap.has_value()},
                    {"canSend", can_send},
                    {"displayName", text_or_null(account.display_name)},
                    {"email", account.email},
                    {"fromAddress", account.resend_from_address.value_or(account.email)},
                    {"hasSignature", has_signature},
                    {"id", account.id},
                    {"paused", is_paused(paused, account.id)},
                    {"sendAs", send_as_addresses(identities)},
                    {"sendingMode", account.smtp_mode},
                    {"sentFolder", folder_or_null(ctx.db, account.id)}});
  }
  return json{{"accounts", std::move(list)}};
}

Result<json> account_settings_action(StoreContext ctx,
                                     const std::optional<std::string>& selector) {
  // Holds the one selected account or all of them, so both cases share the loop below. With no
  // selector and no accounts the result is an empty list, not a failure.
  std::vector<Account> accounts;
  if (selector) {
    TRY(Account account, resolve_account_only(ctx.db, *selector));
    accounts.push_back(std::move(account));
  } else {
    TRY(accounts, load_accounts(ctx.db));
  }
  json list = json::array();
  for (const auto& account : accounts) {
    TRY(json element, settings_element(ctx, account));
    list.push_back(std::move(element));
  }
  return json{{"accounts", std::move(list)}};
}

Result<json> doctor_action(StoreContext ctx, const HomeLocation& location, uint32_t max_recipients) {
  TRY(auto accounts, load_accounts(ctx.db));
  size_t with_credentials = 0;
  // Counts accounts with an IMAP credential; one that has only a sending credential does not
  // count.
  for (const auto& account : accounts)
    if (account_credentials(ctx.credentials, account).imap) ++with_credentials;
  // Having no usable account is a finding, not a failure: three accounts without IMAP credentials
  // give ok false in a successful result.
  return json{{"accounts", accounts.size()},
              {"accountsWithCredentials", with_credentials},
              {"bridgeVersion", kVersion},
              {"database", location.database},
              {"maxRecipients", max_recipients},
              {"ok", with_credentials >= 1},
              {"parvelHome", location.home},
              {"resolvedVia", location.label}};
}

// The provider decides which keys appear. The available flag is used only for a password account;
// a provider account is judged by its own store entry, "oauth.7" for id 7.
json describe_authentication(CredentialStore& store, std::optional<ProviderKind> provider,
                             const Account& account, bool available) {
  if (!provider) return {{"authentication", "password"}, {"hasPassword", available}};
  auto refresh = credential_get(store, fmt::format("oauth.{}", account.id));
  // True needs all three: the read succeeded, the entry exists and its text is not empty. A store
  // that cannot be read therefore shows as not signed in.
  bool signed_in = refresh && *refresh && !(*refresh)->empty();
  return {{"authentication", std::string(provider_id(*provider))}, {"signedIn", signed_in}};
}

json account_view_json(const Account& account) {
  return {{"color", text_or_null(account.color)},
          {"displayName", text_or_null(account.display_name)},
          {"signatureHtml", text_or_null(account.signature_html)}};
}

json identity_json(const Identity& identity) {
  return {{"displayName", text_or_null(identity.display_name)},
          {"email", identity.email},
          {"signatureHtml", text_or_null(identity.signature_html)}};
}

// The word for an empty list lets callers put the result straight into a sentence.
std::string join_identity_emails(const std::vector<Identity>& identities) {
  if (identities.empty()) return "none";
  std::vector<std::string> emails;
  for (const auto& identity : identities) emails.push_back(identity.email);
  return fmt::format("{}", fmt::join(emails, ", "));
}

// On a shared name the addition wins. The target is taken by value, so a caller can move its block
// in and get it back without a copy.
json merge_json_object(json target, const json& addition) {
  if (!target.is_object() || !addition.is_object()) return target;
  for (const auto& [name, value] : addition.items()) target[name] = value;
  return target;
}

}  // namespace bridge
