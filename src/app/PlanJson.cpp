#include "app/PlanJson.h"

#include "text/CodePage437.h"
#include "text/Json.h"

namespace veltar::app {

std::string PlanJson(const run::PreviewPlan& plan) {
  text::JsonWriter json;
  json.BeginObject();
  json.Member("version", kPlanJsonVersion);
  json.Key("date");
  if (plan.date.empty()) {
    json.Null();
  } else {
    json.String(plan.date);
  }
  json.Member("complete", plan.complete);
  json.Key("notices");
  json.BeginArray();
  for (const run::PreviewPlan::Notice& notice : plan.notices) {
    json.BeginObject();
    text::HostJsonMember(json, "name", notice.name);
    json.Member("expires", notice.expires);
    json.Member("daysLeft", notice.daysLeft);
    json.Member("mailed", notice.mailed);
    json.EndObject();
  }
  json.EndArray();
  json.Key("expiries");
  json.BeginArray();
  for (const run::PreviewPlan::Expiry& expiry : plan.expiries) {
    json.BeginObject();
    text::HostJsonMember(json, "name", expiry.name);
    json.Member("expires", expiry.expires);
    json.Member("renewed", expiry.renewed);
    json.EndObject();
  }
  json.EndArray();
  json.Key("report");
  if (plan.reportLines.empty()) {
    json.Null();
  } else {
    json.BeginObject();
    text::HostJsonMember(json, "to", plan.sysop);
    json.Member("mailed", plan.reportMailed);
    json.Key("lines");
    json.BeginArray();
    for (const std::string& line : plan.reportLines) {
      text::HostJsonString(json, line);
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndObject();
  std::string document = json.Take();
  if (!document.ends_with('\n')) document += '\n';
  return document;
}

}  // namespace veltar::app
