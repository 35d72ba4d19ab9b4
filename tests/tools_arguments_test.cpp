// SPDX-License-Identifier: GPL-3.0-or-later
// The developer programs' command-line numbers: a number by its place is its default when left
// out, its value when whole and in range, and otherwise refused with one line naming it.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "tools/lib/arguments.h"

namespace {

// Holds what one reading returned together with the stderr text it printed, so a test can check
// that a refusal writes its line and an acceptance writes nothing. The number read comes back
// separately, through readPlaced's value.
struct Outcome {
    bool accepted;
    std::string errors;
};

template <typename Placed, typename Value>
Outcome readPlaced(std::vector<std::string> words, const Placed& number, Value& value) {
    // The pointers lead into the strings of words, which is readPlaced's own copy and must not
    // change size while argv is in use. data() gives the writable, null-terminated characters that
    // a char* argv needs.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    testing::internal::CaptureStderr();
    bool accepted;
    // The type of value picks the reader at compile time, and the other call is discarded, so
    // number need only fit the reader chosen.
    if constexpr (std::is_same_v<Value, double>)
        accepted = readPlacedReal("prog", int(argv.size()), argv.data(), 1, number, value);
    else
        accepted = readPlacedWhole("prog", int(argv.size()), argv.data(), 1, number, value);
    return {accepted, testing::internal::GetCapturedStderr()};
}

TEST(PlacedNumbers, WholeNumbers) {
    const PlacedWhole plies{"plies", 0, 5, 2};
    struct Case {
        std::vector<std::string> words;
        bool accepted;
        uint64_t value;
    };
    const Case cases[] = {
        {{"prog"}, true, 2},       {{"prog", "0"}, true, 0},   {{"prog", "5", "x"}, true, 5},
        {{"prog", "6"}, false, 0}, {{"prog", "-1"}, false, 0}, {{"prog", "5k"}, false, 0},
        {{"prog", ""}, false, 0},  {{"prog", " 3"}, false, 0},
    };
    for (const Case& c : cases) {
        // 99 lies outside 0 to 5 and is no expected result, so an accepted case passes only if the
        // call stored something: with the word left out, that is the default 2.
        uint64_t value = 99;
        const Outcome outcome = readPlaced(c.words, plies, value);
        const std::string text = c.words.size() > 1 ? c.words[1] : "(none)";
        EXPECT_EQ(outcome.accepted, c.accepted) << text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << text;
            EXPECT_EQ(outcome.errors, "") << text;
        } else {
            EXPECT_EQ(outcome.errors,
                      "prog: plies takes a whole number from 0 to 5, not '" + text + "'\n");
        }
    }
}

TEST(PlacedNumbers, RealNumbers) {
    const PlacedReal seconds{"seconds", 0.001, 3600, 3.0};
    double value = 0;
    EXPECT_TRUE(readPlaced({"prog"}, seconds, value).accepted);
    EXPECT_EQ(value, 3.0);
    EXPECT_TRUE(readPlaced({"prog", "0.5"}, seconds, value).accepted);
    EXPECT_EQ(value, 0.5);
    // "0" is below 0.001 and "4000" above 3600. "nan" compares false with both bounds, so a test
    // for being outside them would let it through.
    for (const char* refused : {"0", "nan", "inf", "2s", "4000"}) {
        const Outcome outcome = readPlaced({"prog", refused}, seconds, value);
        EXPECT_FALSE(outcome.accepted) << refused;
        EXPECT_EQ(outcome.errors,
                  std::string("prog: seconds takes a number from 0.001 to 3600, not '") + refused +
                      "'\n");
    }
}

}  // namespace
