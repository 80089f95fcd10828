// Fuzzy weights: evaluations against hand-computed values, the reader's warnings
// and errors, the shared cache, mutation and interbreeding with scripted and
// seeded random draws, and the bounds on switch indexes and nesting.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ai_fixture.h"

namespace {

using bot_test::server;

// Builds a full-size inventory of zeros and then writes the given index and value pairs into it. A
// repeated index keeps its last value. The indexes are not checked, so they must stay below
// BOTLIB_INVENTORY_SIZE.
std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventoryWith(std::initializer_list<std::pair<int32_t, int32_t>> values) {
  std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventory{};
  for (const auto& [index, value] : values) {
    inventory[static_cast<size_t>(index)] = value;
  }
  return inventory;
}

class FuzzyWeights : public bot_test::BotAi {
 protected:
  // Stores the text under botfiles/ and loads it by the name without that folder. A config already
  // cached under the name would be returned instead of the new text, so tests that need several
  // configs at once give each its own name.
  fuzzyConfig_t* load(const std::string& text, const char* name = "bots/t_w.c") {
    addFile(std::string("botfiles/") + name, text);
    return Fuzzy_LoadConfig(name);
  }
};

constexpr const char* threeCases =
    "weight \"w\" { switch (3) { case 10: return 1; case 20: return 3; default: return 7; } }\n";

// Values at or below the first case give that case's result, values between two cases are
// interpolated, and values from the last case up give the default. For "w", 15 lies halfway
// between 10 and 20 and gives 2, while 20 already gives 7, so the 3 of the last case is approached
// but not returned.
TEST_F(FuzzyWeights, CasesInterpolateBetweenTheirValues) {
  fuzzyConfig_t* config = load(std::string(threeCases) +
                               // bare bodies, a nested switch under a case and a bare return
                               "weight \"nested\" switch (1) {\n"
                               "  case 0: return 2;\n"
                               "  case 10: {\n"
                               "    switch (2) { case 0: return 10; case 4: return 20; default: return 40; }\n"
                               "  }\n"
                               "  default: return 100;\n"
                               "}\n"
                               "weight \"flat\" return 4.5;\n"
                               "weight \"balanced\" { return balance(5, 2, 8); }\n");
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->numWeights, 4);
  struct {
    const char* weight;
    std::initializer_list<std::pair<int32_t, int32_t>> items;
    float expected;
  } cases[] = {
      {"w", {{3, 5}}, 1},      {"w", {{3, 10}}, 1},        {"w", {{3, 15}}, 2},
      {"w", {{3, 20}}, 7},     {"w", {{3, 1000}}, 7},      {"w", {{3, -50}}, 1},
      // item 1 at 5 is halfway from case 0 (2) to case 10, whose switch on item 2
      // gives 15 at 2: 2 * 0.5 + 15 * 0.5
      {"nested", {{1, 5}, {2, 2}}, 8.5f},
      {"nested", {{1, 10}, {2, 2}}, 100},  // from the last case before default up: default
      {"nested", {{1, 0}, {2, 4}}, 2},
      {"flat", {{0, 99}}, 4.5f},
      {"balanced", {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.weight) + " " + std::to_string(c.items.begin() ? c.items.begin()->second : 0));
    const auto inventory = inventoryWith(c.items);
    EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventory, config, Fuzzy_WeightIndex(config, c.weight)), c.expected);
  }
  // Names are matched by case, and an unknown name gives -1.
  EXPECT_EQ(Fuzzy_WeightIndex(config, "W"), -1);
  // 4 is the number of weights, one past the last index. Together with -1 this means a failed
  // lookup can be passed straight on and evaluates to 0.
  EXPECT_EQ(Fuzzy_WeightValue(inventoryWith({}), config, 4), 0);
  EXPECT_EQ(Fuzzy_WeightValue(inventoryWith({}), config, -1), 0);
}

TEST_F(FuzzyWeights, RandomEvaluationDrawsInsideTheBalance) {
  fuzzyConfig_t* config = load("weight \"b\" { switch (0) { case 5: return balance(5, 2, 8); default: return 1; } }");
  ASSERT_NE(config, nullptr);
  // Item 0 at 1 lies below the first case, so the result is the balance itself with no
  // interpolation mixed in.
  const auto inventory = inventoryWith({{0, 1}});
  // A unit u gives 2 + u * (8 - 2), so the three draws give 2, 8 and 5 in the order of the calls
  // below.
  scriptRandom({0, 1, 0.5f});
  EXPECT_FLOAT_EQ(Fuzzy_WeightValueRandom(inventory, config, 0), 2);
  EXPECT_FLOAT_EQ(Fuzzy_WeightValueRandom(inventory, config, 0), 8);
  EXPECT_NEAR(Fuzzy_WeightValueRandom(inventory, config, 0), 5, 0.001);
  // The plain evaluation returns the balance's own weight, the first of its three numbers, instead
  // of a draw.
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventory, config, 0), 5);
  for (int32_t i = 0; i < 200; i++) {
    const float value = Fuzzy_WeightValueRandom(inventory, config, 0);
    EXPECT_GE(value, 2);
    EXPECT_LE(value, 8);
  }
}

TEST_F(FuzzyWeights, ReaderWarningsKeepTheFileLoading) {
  fuzzyConfig_t* config = load(
      "weight \"nodefault\" { switch (3) { case 10: return 4; case 20: return 8; } }\n"
      "weight \"negative\" { return -3; }\n");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(bot_test::printedText(),
            "2:file bots/t_w.c, line 1: switch without default\n"
            "2:file bots/t_w.c, line 2: negative value set to zero\n"
            "1:loaded bots/t_w.c\n");
  // The appended default returns 0.
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventoryWith({{3, 15}}), config, 0), 6);
  // 20 is the last case, so the added default applies and the 8 written there is not returned; at
  // 15 the value was still halfway between 4 and 8.
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventoryWith({{3, 20}}), config, 0), 0);
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventoryWith({}), config, 1), 0);
}

TEST_F(FuzzyWeights, TheWeightAfterTheHundredTwentyEighthIsDropped) {
  std::string text;
  for (int32_t i = 0; i < 129; i++) {
    text += "weight \"w" + std::to_string(i) + "\" return " + std::to_string(i) + ";\n";
  }
  fuzzyConfig_t* config = load(text);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->numWeights, 128);
  EXPECT_EQ(Fuzzy_WeightIndex(config, "w127"), 127);
  EXPECT_EQ(Fuzzy_WeightIndex(config, "w128"), -1);
  EXPECT_NE(bot_test::printedText().find("2:file bots/t_w.c, line 129: too many fuzzy weights\n"), std::string::npos);
}

TEST_F(FuzzyWeights, BadFilesLoadNothing) {
  std::string tooDeep = "weight \"deep\" ";
  // Runs to FUZZY_MAX_DEPTH inclusive, which opens 11 switches, one more than allowed.
  for (int32_t i = 0; i <= FUZZY_MAX_DEPTH; i++) {
    tooDeep += "switch (1) { case 1: ";
  }
  // The switches stay unclosed on purpose: the depth error has to be reported before the reader
  // could miss a closing brace.
  tooDeep += "return 1;";
  struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"wait \"w\" return 1;", "line 2: invalid name wait"},
      {"weight \"w\" { jump 1; }", "line 2: invalid name jump"},
      {"weight \"w\" switch (1) { case 1: return 1; default: return 2; default: return 3; }",
       "switch already has a default"},
      {"weight \"w\" switch (1) { case 1: goto 1; }", "invalid name goto"},
      {"weight \"w\" switch (1) { other 1: return 1; }", "invalid name other"},
      {"weight \"w\" switch (1.5) { case 1: return 1; }", "expected  integer, found 1.5"},
      {"weight \"w\" { return 1; ", "couldn't find expected }"},
      {"weight \"w\" return balance(1, 2);", "expected ,, found )"},
      // The inventory holds 256 values: a switch on index 256 would read past it.
      {"weight \"w\" switch (256) { default: return 1; }", "switch index 256 out of range [0, 255]"},
      {"weight \"w\" switch (4294967295) { default: return 1; }", "switch index 4294967295 out of range [0, 255]"},
      {tooDeep, "switches nested deeper than 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clearPrints();
    EXPECT_EQ(load("weight \"fine\" return 1;\n" + c.text), nullptr);
    EXPECT_NE(bot_test::printedText().find(c.message), std::string::npos) << bot_test::printedText();
    EXPECT_EQ(bot_test::printedText().find("loaded"), std::string::npos);
  }
  // What the failed loads read is freed again (and none was cached).
  EXPECT_TRUE(server().zoneBlocks.empty());
  clearPrints();
  EXPECT_EQ(Fuzzy_LoadConfig("bots/missing.c"), nullptr);
  EXPECT_EQ(bot_test::printedText(), "3:couldn't load bots/missing.c\n");
}

TEST_F(FuzzyWeights, DeepAndLongTreesLoadAndFree) {
  std::string deep = "weight \"deep\" ";
  // Exactly FUZZY_MAX_DEPTH switches, the deepest nesting that still loads.
  for (int32_t i = 0; i < FUZZY_MAX_DEPTH; i++) {
    deep += "switch (" + std::to_string(i) + ") { case 1: ";
  }
  deep += "return 3;";
  for (int32_t i = 0; i < FUZZY_MAX_DEPTH; i++) {
    deep += " default: return 0; }";
  }
  std::string wide = "\nweight \"wide\" switch (7) {";
  // Case 2i returns i, so below the last case the weight is half the item's value. The chain of
  // 20000 cases would exhaust the stack if evaluating or freeing recursed from one case to the
  // next with large frames.
  for (int32_t i = 0; i < 20000; i++) {
    wide += " case " + std::to_string(i * 2) + ": return " + std::to_string(i) + ";";
  }
  wide += " default: return -1; }";
  fuzzyConfig_t* config = load(deep + wide);
  ASSERT_NE(config, nullptr);
  std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventory{};
  // With an empty inventory each switch reads 0, which is below its first case 1, so the path
  // leads through all levels to the innermost 3.
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventory, config, 0), 3);
  // 301 lies halfway between case 300, which returns 150, and case 302, which returns 151.
  inventory[7] = 301;
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(inventory, config, 1), 150.5f);
  // The cache keeps the loaded config alive, so its memory is released by the shutdown; afterwards
  // no zone block may be left.
  Fuzzy_Shutdown();
  EXPECT_TRUE(server().zoneBlocks.empty());
}

TEST_F(FuzzyWeights, AnInventoryShorterThanTheSwitchIndexReadsZeroPastItsEnd) {
  fuzzyConfig_t* config = load("weight \"w\" switch (200) { case 0: return 1; case 10: return 2; default: return 5; }");
  ASSERT_NE(config, nullptr);
  // Index 200 passes the reader's range check but lies past these four values. They are 50 so that
  // reading one of them by mistake would give the default 5; a missing item counts as 0 and
  // selects case 0.
  const int32_t shortInventory[4] = {50, 50, 50, 50};
  EXPECT_FLOAT_EQ(Fuzzy_WeightValue(shortInventory, config, 0), 1);
}

TEST_F(FuzzyWeights, SharingFollowsTheReloadSettingAtLoad) {
  addFile("botfiles/bots/t_w.c", threeCases);
  fuzzyConfig_t* shared = Fuzzy_LoadConfig("bots/t_w.c");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Fuzzy_LoadConfig("bots/t_w.c"), shared);
  Fuzzy_FreeConfig(shared);  // shared: stays
  EXPECT_EQ(Fuzzy_LoadConfig("bots/t_w.c"), shared);

  // From here on each load builds its own config, even though the file is already in the cache.
  // Such a config belongs to the caller, which is why a and b are freed one by one below.
  BotVar_Set("bot_reloadcharacters", "1");
  fuzzyConfig_t* a = Fuzzy_LoadConfig("bots/t_w.c");
  fuzzyConfig_t* b = Fuzzy_LoadConfig("bots/t_w.c");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a, shared);
  Fuzzy_FreeConfig(a);
  Fuzzy_FreeConfig(b);
}

TEST_F(FuzzyWeights, TheFileListHoldsAHundredTwentyEightFiles) {
  for (int32_t i = 0; i < FUZZY_MAX_FILES; i++) {
    // Each file needs a name of its own, since a repeated name would be served from the cache and
    // take no new place in the list.
    ASSERT_NE(load("weight \"w\" return 1;", ("f" + std::to_string(i) + ".c").c_str()), nullptr);
  }
  clearPrints();
  EXPECT_EQ(load("weight \"w\" return 1;", "one_more.c"), nullptr);
  EXPECT_EQ(bot_test::printedText(), "3:weightFileList was full trying to load one_more.c\n");
  // A full list refuses new files only; one that is already in it is still found.
  EXPECT_NE(Fuzzy_LoadConfig("f3.c"), nullptr);
}

TEST_F(FuzzyWeights, MutationMovesEveryBalanceAndWidensItsRange) {
  fuzzyConfig_t* config = load(
      "weight \"a\" switch (1) { case 1: return balance(5, 2, 8); default: return 3; }\n"
      "weight \"b\" return balance(5, 2, 8);\n");
  ASSERT_NE(config, nullptr);
  // The first node is the first case and its next is the default, which is how the test reaches
  // the constant 3 behind the balance.
  const fuzzyNode_t* a = config->weights[0].firstNode;
  const fuzzyNode_t* b = config->weights[1].firstNode;
  // a: r 0.5 takes the plain step (u - 0.5) * 6 with u 0.75: +1.5.
  // b: r 0.005 takes the doubled step (u - 0.5) * 2 * 6 with u 1: +6, past the range.
  scriptRandom({0.5f, 0.75f, 0.005f, 1});
  Fuzzy_MutateConfig(config);
  EXPECT_NEAR(a->weight, 6.5, 0.001);
  EXPECT_FLOAT_EQ(a->minWeight, 2);
  EXPECT_FLOAT_EQ(a->maxWeight, 8);
  EXPECT_FLOAT_EQ(a->next->weight, 3);  // constants never change
  // 5 + 6 is 11, above the old upper end 8. The weight is not cut back; the upper end moves up to
  // it instead.
  EXPECT_FLOAT_EQ(b->weight, 11);
  EXPECT_FLOAT_EQ(b->minWeight, 2);
  EXPECT_FLOAT_EQ(b->maxWeight, 11);
  // Downward the lower end follows.
  scriptRandom({0.5f, 0, 0.5f, 0});
  Fuzzy_MutateConfig(config);
  EXPECT_NEAR(a->weight, 3.5, 0.001);
  // The step follows the widened range: b now spans 2 to 11, so u 0 gives -0.5 * 9 = -4.5 and 11
  // becomes 6.5. For a the span is still 6, and 6.5 becomes 3.5.
  EXPECT_NEAR(b->weight, 6.5, 0.001);

  seedRandom(20240);
  // Whatever the draws, a mutated weight has to end inside its range, because the range grows with
  // it.
  for (int32_t round = 0; round < 500; round++) {
    Fuzzy_MutateConfig(config);
    ASSERT_GE(b->weight, b->minWeight);
    ASSERT_LE(b->weight, b->maxWeight);
  }
}

TEST_F(FuzzyWeights, InterbreedingAveragesTheParentsBalances) {
  // Separate file names are needed here: under one name the cache would return the same config for
  // parents and child.
  fuzzyConfig_t* p1 = load("weight \"w\" switch (1) { case 1: return balance(2, 0, 10); default: return 1; }", "p1.c");
  fuzzyConfig_t* p2 = load("weight \"w\" switch (1) { case 1: return balance(8, 0, 10); default: return 1; }", "p2.c");
  fuzzyConfig_t* child =
      load("weight \"w\" switch (1) { case 1: return balance(9, 6, 10); default: return 1; }", "child.c");
  fuzzyConfig_t* two = load("weight \"w\" return 1; weight \"v\" return 2;", "two.c");
  fuzzyConfig_t* constant = load("weight \"w\" switch (1) { case 1: return 4; default: return 1; }", "constant.c");
  fuzzyConfig_t* flat = load("weight \"w\" return balance(1, 0, 2);", "flat.c");
  fuzzyConfig_t* nested =
      load("weight \"w\" switch (1) { case 1: switch (2) { default: return 1; } default: return 1; }", "nested.c");
  ASSERT_TRUE(p1 && p2 && child && two && constant && flat && nested);
  clearPrints();

  // The child takes (2 + 8) / 2 = 5. Its own 9 is overwritten, but its range 6 to 10 is its own
  // and not the parents' 0 to 10.
  Fuzzy_Interbreed(p1, p2, child);
  EXPECT_FLOAT_EQ(child->weights[0].firstNode->weight, 5);
  EXPECT_FLOAT_EQ(child->weights[0].firstNode->minWeight, 5);  // widened down to the new weight
  EXPECT_FLOAT_EQ(child->weights[0].firstNode->maxWeight, 10);
  EXPECT_EQ(bot_test::printedText(), "");

  // A tree stops at its first mismatch: what came before it is bred.
  struct {
    const fuzzyConfig_t* first;
    const fuzzyConfig_t* second;
    const char* message;
    // The child is not reloaded between rows, so the first three still show the 5 bred above.
    // Against "flat" the first nodes match and give (2 + 1) / 2 = 1.5 before the missing next node
    // is noticed; this row has to come last, as it changes the child.
    float childWeight;
  } mismatches[] = {
      {p1, two, "3:cannot interbreed weight configs, unequal numweights\n", 5},
      {p1, constant, "3:cannot interbreed weight configs, unequal balance\n", 5},
      {nested, nested, "3:cannot interbreed weight configs, unequal child\n", 5},
      {p1, flat, "3:cannot interbreed weight configs, unequal next\n", 1.5f},
  };
  for (const auto& m : mismatches) {
    SCOPED_TRACE(m.message);
    clearPrints();
    Fuzzy_Interbreed(m.first, m.second, child);
    EXPECT_EQ(bot_test::printedText(), m.message);
    EXPECT_FLOAT_EQ(child->weights[0].firstNode->weight, m.childWeight);
  }
  // Breeding a shared config with itself leaves it as it was.
  Fuzzy_Interbreed(p1, p1, p1);
  EXPECT_FLOAT_EQ(p1->weights[0].firstNode->weight, 2);
}

TEST_F(FuzzyWeights, TuningScalesBalancesInsideTheirRanges) {
  fuzzyConfig_t* config = load("weight \"w\" return balance(5, 2, 8); weight \"v\" return balance(4, 2, 6);");
  ASSERT_NE(config, nullptr);
  // The result comes from the range and the scale, not from the current weight 5, so the next call
  // does not depend on this one.
  Fuzzy_ScaleWeight(config, "w", 0.25f);  // (2 + 8) * 0.25
  EXPECT_FLOAT_EQ(config->weights[0].firstNode->weight, 2.5f);
  Fuzzy_ScaleWeight(config, "w", 7);  // scale clamped to 1, then the weight to 8
  EXPECT_FLOAT_EQ(config->weights[0].firstNode->weight, 8);
  // The range 2 to 6 shrinks to half its width around its middle 4, which gives 3 to 5. The weight
  // 4 is still inside and stays.
  Fuzzy_ScaleBalanceRanges(config, 0.5f);
  EXPECT_FLOAT_EQ(config->weights[1].firstNode->minWeight, 3);
  EXPECT_FLOAT_EQ(config->weights[1].firstNode->maxWeight, 5);
  EXPECT_FLOAT_EQ(config->weights[1].firstNode->weight, 4);
}

}  // namespace
