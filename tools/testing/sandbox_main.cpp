/*
 * Enters the process sandbox, initialises gmock, adds per-case sandboxes, runs all tests, then
 * removes the sandbox.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zu/testing/sandbox.h"

int main(int argc, char** argv) {
    zu::testing::enterSandbox();
    ::testing::InitGoogleMock(&argc, argv);
    zu::testing::sandboxEachCase();
    const int rc = RUN_ALL_TESTS();
    zu::testing::leaveSandbox();
    return rc;
}
