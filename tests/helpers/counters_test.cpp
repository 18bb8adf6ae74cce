/*
 * Checks that Counted adds an amount to a counter but clamps the result to the counter type's
 * range, for signed and unsigned types of several widths. It also checks that Count clamps a
 * variable in place.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "common/counters.h"

namespace kv {
namespace {

// A counter stops at its type's ends, whichever way it moves and whatever
// the amount; within them it is plain arithmetic.
TEST(Counters, StopAtTheTypesEnds) {
    struct Case {
        long long start, amount, want;
    };
    // An amount wider than the counter, such as INT64_MAX added to 5, still ends at INT32_MAX and
    // does not wrap.
    const Case int32Cases[] = {{7, 1, 8},
                               {INT32_MAX, 1, INT32_MAX},
                               {INT32_MAX - 1, 5, INT32_MAX},
                               {0, -3, -3},
                               {INT32_MIN, -1, INT32_MIN},
                               {5, INT64_MAX, INT32_MAX},
                               {5, INT64_MIN, INT32_MIN}};
    for (const Case& c : int32Cases)
        EXPECT_EQ(Counted(int32_t(c.start), c.amount), c.want) << c.start << " + " << c.amount;
    // Unsigned counters stop at zero: 3 minus 5 gives 0, not a value near UINT32_MAX.
    const Case uint32Cases[] = {{UINT32_MAX, 1, UINT32_MAX}, {UINT32_MAX - 2, 2, UINT32_MAX}, {3, -5, 0}, {3, -3, 0}};
    for (const Case& c : uint32Cases)
        EXPECT_EQ(Counted(uint32_t(c.start), c.amount), c.want) << c.start << " + " << c.amount;
    EXPECT_EQ(Counted(uint16_t(UINT16_MAX)), UINT16_MAX);
    EXPECT_EQ(Counted(int16_t(INT16_MAX), 60), INT16_MAX);
    EXPECT_EQ(Counted(int16_t(INT16_MIN), -60), INT16_MIN);

    // Count changes its argument itself, and a counter that starts at the top stays there.
    int32_t inPlace = INT32_MAX;
    Count(inPlace);
    EXPECT_EQ(inPlace, INT32_MAX);
}

}  // namespace
}  // namespace kv
