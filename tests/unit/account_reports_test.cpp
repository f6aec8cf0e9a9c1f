/*
 * Checks the functions that turn accounts and send-as addresses into report texts and JSON, using
 * values built in memory.
 */
#include <gtest/gtest.h>

#include "memory_credential_store.h"
#include "store/account_reports.h"

namespace bridge {
namespace {

TEST(ReportBuilders, JoinAndMerge) {
  EXPECT_EQ(join_identity_emails({}), "none");
  EXPECT_EQ(join_identity_emails({{"a@x.org", {}, {}}, {" B@x.org", {}, {}}}), "a@x.org,  B@x.org");

  json merged = merge_json_object(json{{"a", 1}, {"b", 2}}, json{{"b", 3}, {"c", 4}});
  EXPECT_EQ(merged, (json{{"a", 1}, {"b", 3}, {"c", 4}}));
  EXPECT_EQ(merge_json_object(json::array({1}), json{{"b", 3}}), json::array({1}));
  EXPECT_EQ(merge_json_object(json{{"a", 1}}, json::array({1})), (json{{"a", 1}}));
}

TEST(ReportBuilders, NullForAbsentTexts) {
  Account a;
  a.color = "#112233";
  a.signature_html = "";
  EXPECT_EQ(dump_compact(account_view_json(a)),
            R"({"color":"#112233","displayName":null,"signatureHtml":""})");
  EXPECT_EQ(dump_compact(identity_json({"s@x.org", std::string("Sales"), {}})),
            R"({"displayName":"Sales","email":"s@x.org","signatureHtml":null})");
  testing::MemoryCredentialStore store;
  EXPECT_EQ(dump_compact(describe_authentication(store, std::nullopt, a, true)),
            R"({"authentication":"password","hasPassword":true})");
}

}  // namespace
}  // namespace bridge
