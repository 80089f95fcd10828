// Genetic selection: refusals, the three picks always distinct and among the
// bots that take part, and the chances of the weighted pick over many seeded runs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ai_fixture.h"

namespace {

class GeneticSelection : public bot_test::BotAi {
 protected:
  struct picks_t {
    int32_t result, parent1, parent2, child;
  };
  picks_t select(const std::vector<float>& ranks) {
    picks_t p = {-9, -9, -9, -9};
    p.result = api->GeneticParentsAndChildSelection(static_cast<int32_t>(ranks.size()), ranks.data(), &p.parent1,
                                                    &p.parent2, &p.child);
    return p;
  }
};

TEST_F(GeneticSelection, TooManyOrTooFewBotsChooseNobody) {
  struct {
    std::vector<float> ranks;
    const char* printed;
  } cases[] = {
      {std::vector<float>(257, 1), "2:GeneticParentsAndChildSelection: too many bots\n"},
      {{5, -1, -1, 3}, "2:GeneticParentsAndChildSelection: too few valid bots\n"},
      {{}, "2:GeneticParentsAndChildSelection: too few valid bots\n"},
      {{1, NAN, INFINITY, 2}, "2:GeneticParentsAndChildSelection: too few valid bots\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ranks.size());
    clearPrints();
    const picks_t p = select(c.ranks);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.parent1, 0);
    EXPECT_EQ(p.parent2, 0);
    EXPECT_EQ(p.child, 0);
    EXPECT_EQ(bot_test::printedText(), c.printed);
  }
}

TEST_F(GeneticSelection, ThePicksDifferAndSkipBotsThatTakeNoPart) {
  const std::vector<float> ranks = {3, -1, 0, 7, -2, 1, 0, 5};
  const std::vector<float> before = ranks;
  seedRandom(77);
  for (int32_t run = 0; run < 2000; run++) {
    const picks_t p = select(ranks);
    ASSERT_EQ(p.result, 1);
    ASSERT_NE(p.parent1, p.parent2);
    ASSERT_NE(p.child, p.parent1);
    ASSERT_NE(p.child, p.parent2);
    for (int32_t pick : {p.parent1, p.parent2, p.child}) {
      ASSERT_GE(ranks[static_cast<size_t>(pick)], 0) << "run " << run;
    }
  }
  EXPECT_EQ(ranks, before);
}

TEST_F(GeneticSelection, ParentsAreChosenInProportionToRankAndTheChildByInvertedRank) {
  // Ranks 1, 2, 3, 4 (and a bot of rank 0 that can only become the child).
  const std::vector<float> ranks = {1, 2, 3, 4, 0};
  const uint32_t seed = 4242;
  seedRandom(seed);
  constexpr int32_t runs = 40000;
  std::array<int32_t, 5> first{}, children{};
  for (int32_t run = 0; run < runs; run++) {
    const picks_t p = select(ranks);
    ASSERT_EQ(p.result, 1);
    first[static_cast<size_t>(p.parent1)]++;
    children[static_cast<size_t>(p.child)]++;
  }
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (size_t i = 0; i < 4; i++) {
    EXPECT_NEAR(static_cast<double>(first[i]) / runs, ranks[i] / 10.0, 0.015) << "bot " << i;
  }
  EXPECT_EQ(first[4], 0);
  // Before, the walk took the last bot with a positive rank whatever the ranks:
  // the best bot was the first parent every time and the rank-0 bot never a child.
  EXPECT_GT(children[4], children[3]);
  EXPECT_GT(children[0], children[3]);
}

TEST_F(GeneticSelection, AllRanksZeroPickFromARandomStart) {
  // Units 0.5, 0.5, 0.9 over five bots: starts 2, 2 (taken, so 3) and 4.
  scriptRandom({0.5f, 0.5f, 0.9f});
  const picks_t p = select({0, 0, 0, 0, 0});
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.parent1, 2);
  EXPECT_EQ(p.parent2, 3);
  EXPECT_EQ(p.child, 4);
  // A start past the last bot that takes part wraps to the first.
  scriptRandom({0.99f, 0, 0.99f});
  const picks_t q = select({0, 0, -1, 0, -1});
  EXPECT_EQ(q.parent1, 0);
  EXPECT_EQ(q.parent2, 1);
  EXPECT_EQ(q.child, 3);
}

TEST_F(GeneticSelection, TheWeightedPickTakesTheEntryHoldingTheThreshold) {
  const float values[] = {1, 0, 3, -1, 4};
  // Thresholds from the top: unit 1 takes the first positive entry, unit 0 the last.
  struct {
    float unit;
    int32_t index;
  } cases[] = {{1, 0}, {0.95f, 0}, {0.85f, 2}, {0.5f, 2}, {0.35f, 4}, {0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    scriptRandom({c.unit});
    EXPECT_EQ(GeneticPickWeighted(values, 5), c.index);
  }
}

}  // namespace
