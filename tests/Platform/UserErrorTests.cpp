/*
 * Checks that what() returns the sentence the error was built from.
 */
#include <gtest/gtest.h>

#include "Platform/UserError.h"

TEST(UserError, WhatIsTheSentence) {
    const vistagon::UserError error("The file could not be read.");
    EXPECT_STREQ(error.what(), "The file could not be read.");
}
