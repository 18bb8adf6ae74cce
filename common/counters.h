// Counters kept in the board's files (message counts, times read, a user's
// calls and transfers) are read back as they stand: a damaged or hand-edited
// file may hold one at its type's top or bottom.  Raising or lowering one
// goes through Counted, which stops at the type's range instead of
// overflowing (undefined for a signed counter, a wrap to 0 for an unsigned
// one), so a full counter stays full and nothing negative is written back.
#pragma once

#include <concepts>
#include <limits>

namespace kv {

// counter + amount, held within T's range.
template <std::integral T>
constexpr T Counted(T counter, long long amount = 1) {
    T sum{};
    if (!__builtin_add_overflow(counter, amount, &sum)) return sum;
    return amount > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// Raises (or, with a negative amount, lowers) the counter in place.
template <std::integral T>
constexpr void Count(T& counter, long long amount = 1) {
    counter = Counted(counter, amount);
}

}  // namespace kv
