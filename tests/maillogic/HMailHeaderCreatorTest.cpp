/*
 * Checks only that both headers compile, since its one test always succeeds.
 */
#include <gtest/gtest.h>

#include "maillogic/HMailHeaderCreator.h"
#include "mailnet/CSendSmtpMail.h"

TEST(HMailHeaderCreatorTest, Placeholder) { SUCCEED(); }
