// SPDX-License-Identifier: GPL-3.0-or-later
// Strict reading of command-line numbers.
#include "tools/lib/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns command-line text into range-checked numbers and words the message for a refused one. The
// two parsers write their result only on success. readPlaced joins a parser to its matching
// message function, and the two public readPlaced functions pick the pair for whole or real
// numbers. The message functions show the same limits that the parser checked.
std::string range(const std::string& from, const std::string& to, bool unbounded) {
    return unbounded ? " from " + from : " from " + from + " to " + to;
}

std::string realText(double x) {
    char text[32];
    snprintf(text, sizeof text, "%g", x);
    return text;
}

}  // namespace

bool parseWholeNumber(const char* text, uint64_t least, uint64_t most, uint64_t& value) {
    // strtoull would skip leading spaces and accept a sign, wrapping "-1" to 18446744073709551615,
    // so the first character must be a digit. This also refuses empty text.
    if (*text < '0' || *text > '9') return false;
    char* end;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const unsigned long long number = strtoull(text, &end, 10);
    if (*end || errno == ERANGE || number < least || number > most) return false;
    value = number;
    return true;
}

bool parseRealNumber(const char* text, double least, double most, double& value) {
    char* end;
    const double number = strtod(text, &end);
    // NaN would pass both range comparisons, since each is false for it; isfinite stops it, and
    // also the infinity that "1e999" gives.
    if (end == text || *end || !std::isfinite(number) || number < least || number > most)
        return false;
    value = number;
    return true;
}

std::string wholeNumberError(const std::string& option, const char* text, uint64_t least,
                             uint64_t most) {
    return option + " takes a whole number" +
           range(std::to_string(least), std::to_string(most), most == UINT64_MAX) + ", not '" +
           text + "'";
}

std::string realNumberError(const std::string& option, const char* text, double least,
                            double most) {
    return option + " takes a number" + range(realText(least), realText(most), most == HUGE_VAL) +
           ", not '" + text + "'";
}

namespace {

// Reads a placed number with the parser and the message of its kind.
template <typename Placed, typename Value>
bool readPlaced(const char* program, int argc, char** argv, int index, const Placed& number,
                Value& value, bool (*parse)(const char*, Value, Value, Value&),
                std::string (*message)(const std::string&, const char*, Value, Value)) {
    // Set first, so a missing or refused argument leaves the default here; the default itself is
    // not checked against the range.
    value = number.absent;
    if (index >= argc || parse(argv[index], number.least, number.most, value)) return true;
    fprintf(stderr, "%s: %s\n", program,
            message(number.name, argv[index], number.least, number.most).c_str());
    return false;
}

}  // namespace

bool readPlacedWhole(const char* program, int argc, char** argv, int index,
                     const PlacedWhole& number, uint64_t& value) {
    return readPlaced(program, argc, argv, index, number, value, parseWholeNumber,
                      wholeNumberError);
}

bool readPlacedReal(const char* program, int argc, char** argv, int index, const PlacedReal& number,
                    double& value) {
    return readPlaced(program, argc, argv, index, number, value, parseRealNumber, realNumberError);
}
