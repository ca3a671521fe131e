/*
 * Checks the CSV export at two levels: single values through csvCell, and whole exports compared
 * byte for byte, so a change to a column, a displayed name or a line ending shows up here.
 */
#include "control-plane/server/incidents_csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ml::cp {
namespace {

struct CellCase {
  std::string value;
  std::string cell;
};

class Cells : public ::testing::TestWithParam<CellCase> {};

TEST_P(Cells, AreQuotedWhereNeededAndNeverReadAsAFormula) {
  EXPECT_EQ(csvCell(GetParam().value), GetParam().cell);
}

// A formula character matters only at the start, so a=b stays as it is. A leading carriage return
// meets both rules and gets the apostrophe and the quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cells,
    ::testing::Values(CellCase{"alice", "alice"}, CellCase{"", ""}, CellCase{"a,b", "\"a,b\""},
                      CellCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
                      CellCase{"two\nlines", "\"two\nlines\""}, CellCase{"cr\r", "\"cr\r\""},
                      CellCase{"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
                      CellCase{"+1", "'+1"}, CellCase{"-2+3", "'-2+3"},
                      CellCase{"@SUM(A1)", "'@SUM(A1)"}, CellCase{"\tcmd", "'\tcmd"},
                      CellCase{"\r=1", "\"'\r=1\""}, CellCase{"a=b", "a=b"},
                      CellCase{"Ünïcode", "Ünïcode"}));

TEST(IncidentsCsv, NamesTheApplicationAndKindsBesideTheirIdentifiers) {
  // The time is in Unix seconds and appears as 09:30:00 UTC; the second record is 60 seconds
  // later.
  IncidentRecord known{7,       1'772'357'400,
                       "alice", "com.anthropic.claudefordesktop",
                       "block", {"aws_access_key", "email"},
                       "high",  "policy"};
  // An application without a known name leaves its cell empty but keeps its identifier. Empty
  // kinds and risk level still take their places, hence the four commas after "block".
  IncidentRecord stranger{8,  1'772'357'460,        "=bob", "com.example,notes", "block", {},
                          "", "composer_unreadable"};
  EXPECT_EQ(incidentsCsv({known, stranger}),
            "time_utc,agent,application,bundle_id,action,kinds,kind_ids,risk_level,decided_by\r\n"
            "2026-03-01T09:30:00Z,alice,Claude.app,com.anthropic.claudefordesktop,block,"
            "AWS access key ID; Email address,aws_access_key email,high,Control plane policy\r\n"
            "2026-03-01T09:31:00Z,'=bob,,\"com.example,notes\",block,,,,"
            "On the Mac: message box unreadable\r\n");
}

TEST(IncidentsCsv, WithoutIncidentsIsTheHeaderAlone) {
  EXPECT_EQ(incidentsCsv({}),
            "time_utc,agent,application,bundle_id,action,kinds,kind_ids,risk_level,decided_by\r\n");
}

}  // namespace
}  // namespace ml::cp
