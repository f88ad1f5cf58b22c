// The JUnit report of --junit filled from what the run's cases ended with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/discovery.h"
#include "app/outcome.h"

// cases: a single run's one case, or a sweep's; empty when the run ended
// before any, with failure the line that ended it. startNs: the run's start.
std::string FormatRunJunit(const Discovery& d, const std::vector<CaseResult>& cases,
                           const std::string& failure, std::int64_t startNs);
