/*
 * Registers one test that succeeds without calling into the library.
 */
#include <gtest/gtest.h>
#include "bot_fake_host.h"
#include "bots_testing.h"
TEST(BotLibExchange, Placeholder) { SUCCEED(); }
