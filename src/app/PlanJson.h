// veltar --dry-run --json: the preview's plan as one JSON document, its
// fields documented in veltar(1) and kept from one version to the next
// (a new field may come; none changes its meaning).
#pragma once

#include <string>
#include <vector>

#include "run/Preview.h"

namespace veltar::app {

// Raise when a field changes meaning or goes; a new field keeps it.
inline constexpr int kPlanJsonVersion = 1;

// The whole document for the nights a command previewed, in order, ending
// with a line end: the last night's members, and every night's in
// "nights".
std::string PlanJson(const std::vector<run::PreviewPlan>& nights);
// The same for one night.
std::string PlanJson(const run::PreviewPlan& plan);

}  // namespace veltar::app
