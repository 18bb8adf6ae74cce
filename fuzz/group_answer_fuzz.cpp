// The answer to the news reader's "Group(s):" prompt: numbers and ranges
// such as "1-3, 5", against a group list of 1 to 256 groups (the first
// byte), with a caller who may hold as many groups as the list has, none
// or three more.  The groups named must be exactly those a reading of the
// answer of its own gives: items split at commas and blanks, an item that
// does not start with a digit ignored, numbers from 1 (below 1 counts as
// 1), a range that runs backwards naming nothing, a number beyond the list
// naming no group, and a range cut to its first maxGroups + 1 groups.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "caller/areas/news_groups.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number the leading digits of text spell, however many there are:
// any number of more than 18 digits (leading zeros aside) is taken as
// 10^18, far beyond any list.
int64_t LeadingNumber(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (!IsDigit(c)) break;
        if (digits.empty() && c == '0') continue;
        digits += c;
    }
    if (digits.size() > 18) return 1'000'000'000'000'000'000;
    return digits.empty() ? 0 : std::stoll(digits);
}

std::vector<uint32_t> ReferenceGroups(std::string_view answer, int maxGroups, int total) {
    std::vector<std::string> items(1);
    for (char c : answer) {
        if (c == ',' || c == ' ') items.emplace_back();
        else items.back() += c;
    }
    std::vector<uint32_t> groups;
    for (const std::string& item : items) {
        if (item.empty() || !IsDigit(item[0])) continue;
        const size_t dash = item.find('-');
        const int64_t first = std::max<int64_t>(LeadingNumber(item), 1);
        int64_t last = dash == std::string::npos ? first : std::max<int64_t>(LeadingNumber(item.substr(dash + 1)), 1);
        last = std::min({last, first + std::max(maxGroups, 0), int64_t(total)});
        for (int64_t g = first; g <= last; ++g) groups.push_back(uint32_t(g - 1));
    }
    return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::InstallFixtureConfig();
    if (size == 0) return 0;
    int groups = data[0] + 1;
    std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
    for (int maxGroups : {groups, 0, 3}) {
        const std::vector<uint32_t> named = kv::caller::ParseGroupItems(answer, maxGroups, groups);
        for (uint32_t g : named) kv::fuzz::Check(g < uint32_t(groups), "a group the list does not have");
        kv::fuzz::Check(named == ReferenceGroups(answer, maxGroups, groups),
                        "the groups named are not those the answer gives");
    }
    return 0;
}
