#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "app/check_sites.h"

// Two rows under one number would make a FATAL line ambiguous; an empty text
// would print a FATAL line that names no call.
TEST(CheckSites, NumbersAreDistinctAndTextsNamed) {
  for (std::size_t i = 0; i < std::size(kCheckSites); ++i) {
    const CheckSite& row = kCheckSites[i];
    ASSERT_NE(row.text, nullptr) << "row " << i;
    EXPECT_GT(std::strlen(row.text), 0u) << "line " << row.line;
    for (std::size_t j = i + 1; j < std::size(kCheckSites); ++j) {
      EXPECT_NE(row.line, kCheckSites[j].line) << "rows " << i << " and " << j;
    }
  }
}
