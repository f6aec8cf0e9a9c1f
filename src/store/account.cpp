/*
 * Reads accounts and their send-as identities from the database into plain structs. Each loader
 * prepares a fixed query and passes the statement to a shared row loop, which calls a reader for
 * each row and stops at the first error. Readers address columns by position, so each query and
 * its reader form a pair. Defaults for absent values are filled in here, while the login helpers
 * choose between a stored user name and the account address.
 */
#include "store/account.h"

#include "fmt/format.h"

namespace bridge {
namespace {

// read_account uses the positions of these columns, from 0 for id to 17 for color. Adding or
// moving one means changing its indexes too.
constexpr const char* kAccountsSql =
    "SELECT id, email, display_name, imap_host, imap_port, imap_security, imap_username, "
    "imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security, smtp_username, "
    "smtp_password_enc, resend_api_key_enc, resend_from_address, signature_html, color "
    "FROM accounts ORDER BY sort_order ASC, id ASC";

// read_identity relies on this column order; ?1 is the account id bound in load_identities.
constexpr const char* kIdentitiesSql =
    "SELECT email, display_name, signature_html FROM account_identities\n"
    "              WHERE account_id = ?1 ORDER BY sort_order ASC, id ASC";

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// Ports are stored loosely; the client keeps only the low 16 bits.
uint16_t low_16_bits(int64_t value) {
  // Going through the unsigned type gives negative values a defined result: 65561 becomes 25, and
  // -1 becomes 65535.
  return static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF);
}

Result<std::string> text_or(const Stmt& row, int index, const char* fallback) {
  TRY(auto text, optional_text_column(row, index));
  // Only an absent text takes the fallback; a stored empty string stays empty.
  return text ? std::move(*text) : std::string(fallback);
}

Result<Account> read_account(const Stmt& row) {
  Account a;
  // The id is checked strictly because SQLite's integer reads convert other types, turning a NULL
  // into 0, and credential names are built from this id.
  if (row.column_type(0) != SQLITE_INTEGER)
    return fail(fmt::format("Invalid column type {} at index: 0, name: id",
                            storage_class_name(row.column_type(0))));
  a.id = row.column_int(0);
  TRY(a.email, text_or(row, 1, ""));
  TRY(a.display_name, optional_text_column(row, 2));
  TRY(a.imap_host, text_or(row, 3, ""));
  TRY(auto imap_port, lenient_integer_column(row, 4));
  // An absent IMAP port becomes 993, but an absent SMTP port below stays absent, so that
  // smtp_account_settings can report it as missing.
  a.imap_port = imap_port ? low_16_bits(*imap_port) : 993;
  TRY(a.imap_security, text_or(row, 5, "ssl"));
  TRY(a.imap_username, optional_text_column(row, 6));
  TRY(a.imap_password_enc, optional_text_column(row, 7));
  TRY(a.smtp_mode, text_or(row, 8, "smtp"));
  TRY(a.smtp_host, optional_text_column(row, 9));
  TRY(auto smtp_port, lenient_integer_column(row, 10));
  if (smtp_port) a.smtp_port = low_16_bits(*smtp_port);
  TRY(a.smtp_security, optional_text_column(row, 11));
  TRY(a.smtp_username, optional_text_column(row, 12));
  TRY(a.smtp_password_enc, optional_text_column(row, 13));
  TRY(a.resend_api_key_enc, optional_text_column(row, 14));
  TRY(a.resend_from_address, optional_text_column(row, 15));
  TRY(a.signature_html, optional_text_column(row, 16));
  TRY(a.color, optional_text_column(row, 17));
  return a;
}

Result<Identity> read_identity(const Stmt& row) {
  Identity i;
  TRY(i.email, text_or(row, 0, ""));
  TRY(i.display_name, optional_text_column(row, 1));
  TRY(i.signature_html, optional_text_column(row, 2));
  return i;
}

// Every row of the statement; the first row that cannot be read ends the whole read.
template <class T>
Result<std::vector<T>> read_rows(Stmt& stmt, Result<T> (*read)(const Stmt&)) {
  std::vector<T> out;
  for (;;) {
    TRY(bool row, stmt.step());
    if (!row) break;
    // The reader sees the statement's current row, so it has to run before the next step. An error
    // returns at once and drops the rows gathered so far.
    TRY(T value, read(stmt));
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

Result<std::vector<Account>> load_accounts(AppDb& db) {
  TRY(Stmt stmt, db.prepare(kAccountsSql));
  return read_rows(stmt, read_account);
}

Result<std::vector<Identity>> load_identities(AppDb& db, int64_t account_id) {
  // Preparing a query on a table that does not exist would fail, so its absence is answered with
  // an empty list first.
  if (!table_exists(db, "account_identities")) return std::vector<Identity>();
  TRY(Stmt stmt, db.prepare(kIdentitiesSql));
  // The id has to be bound before read_rows takes the first step.
  TRY_STATUS(stmt.bind_int(1, account_id));
  return read_rows(stmt, read_identity);
}

std::string imap_login_name(const Account& account) {
  return account.imap_username.value_or(account.email);
}

std::string smtp_login_name(const Account& account) {
  return account.smtp_username.value_or(account.email);
}

}  // namespace bridge
