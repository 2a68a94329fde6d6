/*
 * Turns the previewed nights into one JSON text. PlanJson opens the outer object, has NightMembers
 * write the last night straight into it, then calls NightMembers again for each element of
 * "nights", so a night has the same shape in both places. One writer passes by reference through
 * the helpers and carries the nesting, so each helper must close what it opens.
 */
#include "app/PlanJson.h"

#include "text/CodePage437.h"
#include "text/Json.h"

namespace veltar::app {

namespace {

// With withMailed false, as for "notSent", the entries have no "mailed" member at all rather than
// a false one.
void NoticesMember(text::JsonWriter& json, std::string_view name,
                   const std::vector<run::PreviewPlan::Notice>& notices,
                   bool withMailed) {
  json.Key(name);
  json.BeginArray();
  for (const run::PreviewPlan::Notice& notice : notices) {
    json.BeginObject();
    text::HostJsonMember(json, "name", notice.name);
    json.Member("expires", notice.expires);
    json.Member("daysLeft", notice.daysLeft);
    if (withMailed) json.Member("mailed", notice.mailed);
    json.EndObject();
  }
  json.EndArray();
}

// The members of one night's plan, inside an object begun.
void NightMembers(text::JsonWriter& json, const run::PreviewPlan& plan) {
  json.Key("date");
  if (plan.date.empty()) {
    json.Null();
  } else {
    json.String(plan.date);
  }
  json.Member("complete", plan.complete);
  NoticesMember(json, "notices", plan.notices, true);
  NoticesMember(json, "notSent", plan.notSent, false);
  json.Key("expiries");
  json.BeginArray();
  for (const run::PreviewPlan::Expiry& expiry : plan.expiries) {
    json.BeginObject();
    text::HostJsonMember(json, "name", expiry.name);
    json.Member("expires", expiry.expires);
    json.Member("renewed", expiry.renewed);
    json.Member("overdue", expiry.overdue);
    json.EndObject();
  }
  json.EndArray();
  json.Key("report");
  // Without report lines "report" is null, and plan.sysop and plan.reportMailed go unwritten.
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
}

}  // namespace

std::string PlanJson(const std::vector<run::PreviewPlan>& nights) {
  text::JsonWriter json;
  json.BeginObject();
  json.Member("version", kPlanJsonVersion);
  // The last night previewed (tonight, for a catch-up) at the top, as a
  // single night's document always had it.
  NightMembers(json, nights.empty() ? run::PreviewPlan{} : nights.back());
  json.Key("nights");
  json.BeginArray();
  // Given two nights, the second appears twice: in the top members and as the last element here.
  // Given none, the array is empty.
  for (const run::PreviewPlan& plan : nights) {
    json.BeginObject();
    NightMembers(json, plan);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  std::string document = json.Take();
  // Added only when missing, so the document never gains a blank line.
  if (!document.ends_with('\n')) document += '\n';
  return document;
}

std::string PlanJson(const run::PreviewPlan& plan) {
  return PlanJson(std::vector<run::PreviewPlan>{plan});
}

}  // namespace veltar::app
