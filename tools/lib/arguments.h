// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line values of the developer programs, read strictly: a value is a whole number or
// a real number and nothing else, so that "-1", "5k" or "" never reads as some other number.
#pragma once

#include <cstdint>
#include <string>

// The text as a whole number within [least, most]; false when it is anything else.
bool parseWholeNumber(const char* text, uint64_t least, uint64_t most, uint64_t& value);
// The text as a finite real number within [least, most]; false when it is anything else.
bool parseRealNumber(const char* text, double least, double most, double& value);
// The message for an option whose value was refused: "--games takes a whole number from 1,
// not '-1'".
std::string wholeNumberError(const std::string& option, const char* text, uint64_t least,
                             uint64_t most);
std::string realNumberError(const std::string& option, const char* text, double least, double most);

// A number given by its place on a command line ("perftbench [plies]"), named in messages, and
// the value it takes when the command line ends before it.
struct PlacedWhole {
    const char* name;
    uint64_t least;
    uint64_t most;
    uint64_t absent;
};
struct PlacedReal {
    const char* name;
    double least;
    double most;
    double absent;
};
// Reads argv[index] as that number. False, with "PROGRAM: NAME takes ..., not 'TEXT'" on
// standard error, when its text is refused.
bool readPlacedWhole(const char* program, int argc, char** argv, int index,
                     const PlacedWhole& number, uint64_t& value);
bool readPlacedReal(const char* program, int argc, char** argv, int index, const PlacedReal& number,
                    double& value);
