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
