// A post's plan in the journal: the "post" line written from inside the
// post, under the area's locks and before its first write, carries what the
// post will take (msgbase/PostRecovery.h), so that the next run can mend a
// post a kill or a power loss cut short. The line is read back here too,
// and a night's lines tell which post was begun and has no outcome yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/PostRecovery.h"
#include "run/Journal.h"
#include "text/Json.h"

namespace veltar::run {

// The plan's members, added to a "post" line.
void AddPlan(JournalLine& line, const msgbase::PostPlan& plan);
// The plan a "post" line carries; nullopt when it carries none (a line of
// an earlier version) or a member is missing or of another type.
std::optional<msgbase::PostPlan> PlanOf(const JsonObject& line);

// A begun post carried into a later night's first line, so that starting a
// new night never loses it: each member of the "post" line under
// kPendingPrefix ("pending.user", "pending.night", ...).
void CarryPost(JournalLine& line, const JsonObject& post);

// The post these lines (one night's, from its first line on) leave begun
// with no outcome after it (a notice, not-posted, report or healed line):
// the last "post" line, or the one the first line carries. nullopt when
// every post has its outcome.
std::optional<JsonObject> PendingPost(const std::vector<JsonObject>& lines);
// The post the end of the journal leaves pending: as above for the last
// night's lines; when their first line was lost, the night before's pending
// post stands in for the one it carried.
std::optional<JsonObject> PendingAtEnd(const JournalTail& tail);

// "notice to ANN, message 7" for a person (the name shown as a host text).
std::string DescribePost(const JsonObject& post);

// The healed line's "outcome".
std::string_view HealOutcomeName(msgbase::HealOutcome outcome);

// Numbers written "12,13,14"; the text, and back (nullopt when garbled).
std::string NumberList(const std::vector<std::int32_t>& numbers);
std::optional<std::vector<std::int32_t>> ParseNumberList(std::string_view text);

}  // namespace veltar::run
