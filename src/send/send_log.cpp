/*
 * Writes what is kept of a delivered message to SQLite: a row in sent_log and a counter per
 * contact. Both statements are prepared anew for every use, bound by position and run, with the
 * first failing step ending that statement. The two public functions treat failure differently:
 * insert_sent_log returns it as text, while record_contacts drops it and goes on to the next
 * recipient.
 */
#include "send/send_log.h"

#include "fmt/format.h"
#include "send/send_records.h"

namespace bridge {
namespace {

// The client's own statements, kept as the client writes them.
constexpr const char* kInsertSentLog =
    "INSERT INTO sent_log (\n"
    "             account_id, provider_message_id, mode, reply_uid,\n"
    "             from_address, to_addresses, cc_addresses, bcc_addresses,\n"
    "             subject, html_body, text_body, attachments_json,\n"
    "             imap_appended, sent_at\n"
    "         ) VALUES (?1,?2,'new',NULL,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

// The conflict branch needs a unique email column. An empty new name turns into NULL and COALESCE
// keeps the stored one, so a stored Ann survives a later mail to the bare address.
constexpr const char* kUpsertContact =
    "INSERT INTO contacts (email, display_name, interaction_count, last_interaction_at)\n"
    "         VALUES (?1, ?2, 1, unixepoch())\n"
    "         ON CONFLICT(email) DO UPDATE SET\n"
    "           display_name = COALESCE(NULLIF(excluded.display_name, ''), "
    "contacts.display_name),\n"
    "           interaction_count = contacts.interaction_count + 1,\n"
    "           last_interaction_at = unixepoch()";

// The bind numbers follow the placeholders, not the columns: mode and reply_uid are literals in
// the SQL, so from_address is the fifth column but ?3. Changing the column list means renumbering
// both.
Status run_insert(AppDb& db, const Account& account, const OutgoingMessage& m,
                  const SentLogFacts& facts) {
  TRY(Stmt stmt, db.prepare(kInsertSentLog));
  TRY_STATUS(stmt.bind_int(1, account.id));
  TRY_STATUS(stmt.bind_opt_text(2, facts.provider_message_id));
  TRY_STATUS(stmt.bind_text(3, m.from));
  TRY_STATUS(stmt.bind_opt_text(4, joined_addresses(m.to, false)));
  TRY_STATUS(stmt.bind_opt_text(5, joined_addresses(m.cc, true)));
  TRY_STATUS(stmt.bind_opt_text(6, joined_addresses(m.bcc, true)));
  TRY_STATUS(stmt.bind_text(7, m.subject));
  TRY_STATUS(stmt.bind_opt_text(8, m.html));
  TRY_STATUS(stmt.bind_opt_text(9, m.text));
  TRY_STATUS(stmt.bind_opt_text(10, attachments_json(m.attachments)));
  TRY_STATUS(stmt.bind_int(11, facts.imap_appended ? 1 : 0));
  TRY_STATUS(stmt.bind_int(12, facts.sent_at));
  return stmt.run();
}

Status upsert_contact(AppDb& db, const ContactUpdate& contact) {
  TRY(Stmt stmt, db.prepare(kUpsertContact));
  TRY_STATUS(stmt.bind_text(1, contact.email));
  TRY_STATUS(stmt.bind_opt_text(2, contact.display_name));
  return stmt.run();
}

}  // namespace

Result<int64_t> insert_sent_log(AppDb& db, const Account& account, const OutgoingMessage& message,
                                const SentLogFacts& facts) {
  if (auto ran = run_insert(db, account, message, facts); !ran)
    return fail(fmt::format("insert sent_log: {}", ran.error()));
  // SQLite keeps this value per connection, so it must be read before another insert runs on the
  // same one.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db.raw()));
}

// Repeats count: a new contact named in both To and Cc is inserted with 1 and then raised to 2.
void record_contacts(AppDb& db, const OutgoingMessage& message) {
  for (const auto* list : {&message.to, &message.cc, &message.bcc})
    for (const auto& recipient : *list)
      if (auto contact = contact_update(recipient)) (void)upsert_contact(db, *contact);
}

}  // namespace bridge
