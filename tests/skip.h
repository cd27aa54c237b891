// A test that cannot run on this machine (no private /dev without root or user namespaces, no
// locale with a decimal comma) is skipped with the reason. Under CI (the environment variable CI
// set and not empty) it fails instead, with the same reason: a CI run that left checks out is
// never green.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

inline bool UnderCi()
{
    const char* ci = getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Ends the test (or its SetUp) here: skipped, or failed under CI.
#define SKIP_OR_FAIL_UNDER_CI(reason)                                                              \
    do {                                                                                           \
        if (UnderCi())                                                                             \
            GTEST_FAIL() << "cannot run, and CI is set: " << (reason);                             \
        else                                                                                       \
            GTEST_SKIP() << (reason);                                                              \
    } while (0)
