/*
 * Calls one marker function and expects it to return 1.
 */
#include "TestSupport.h"

TEST(Smoke, MarkerAnswersOne) { EXPECT_EQ(MORVANE_PXA2_INTERNAL_KT4INITENV(), 1); }
