// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of every test program: GoogleTest's, except that a run whose cases all passed
// with some skipped ends with the status in TARVOLIN_SKIPPED_STATUS when that is set (ctest
// sets it and reports the program as skipped).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const char* skippedStatus = getenv("TARVOLIN_SKIPPED_STATUS");
    if (status == 0 && skippedStatus && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return atoi(skippedStatus);
    return status;
}
