#include <gtest/gtest.h>

#include <string>

#include "app/PlanJson.h"

namespace veltar::app {
namespace {

// Names and report lines come from the host's files, in code page 437: the
// document carries their characters, not the bytes read as Latin-1.
TEST(PlanJson, HostTextsAsTheirCharacters) {
  run::PreviewPlan plan;
  plan.date = "2026-12-24";
  plan.complete = true;
  plan.notices.push_back({"J\x94RG M\x81LLER", "2026-12-31", 7, true});
  plan.expiries.push_back(
      {"\x8E"
       "DA",
       "2026-12-24", "2027-01-23"});
  plan.sysop = "SYSOP \x9A";
  plan.reportLines = {"\xC9\xCD\xBB"};
  plan.reportMailed = true;
  const std::string json = PlanJson(plan);
  EXPECT_NE(json.find("\"J\u00F6RG M\u00FCLLER\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"\u00C4DA\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"SYSOP \u00DC\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"\u2554\u2550\u2557\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\\u00"), std::string::npos) << json;
}

// A preview of several nights: every night in "nights", in order, and the
// last (tonight) also at the top, as a single night's document has it.
TEST(PlanJson, EveryNightAndTonightOnTop) {
  run::PreviewPlan caughtUp;
  caughtUp.date = "2026-12-23";
  caughtUp.complete = true;
  caughtUp.notSent.push_back({"ANN", "2026-12-24", 1, false});
  caughtUp.expiries.push_back({"BOB", "2026-12-23", "2027-01-22", false});
  run::PreviewPlan tonight;
  tonight.date = "2026-12-24";
  tonight.complete = true;
  tonight.expiries.push_back({"CY", "2026-11-02", "2027-01-23", true});
  const std::string json = PlanJson({caughtUp, tonight});
  const std::size_t nights = json.find("\"nights\": [");
  ASSERT_NE(nights, std::string::npos) << json;
  const std::size_t top = json.find("\"date\": \"2026-12-24\"");
  EXPECT_LT(top, nights) << json;
  const std::size_t first = json.find("\"date\": \"2026-12-23\"", nights);
  const std::size_t second = json.find("\"date\": \"2026-12-24\"", nights);
  EXPECT_LT(first, second) << json;
  EXPECT_NE(second, std::string::npos) << json;
  EXPECT_NE(json.find("\"notSent\": [\n        {\n          \"name\": \"ANN\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"overdue\": true"), std::string::npos) << json;
}

}  // namespace
}  // namespace veltar::app
