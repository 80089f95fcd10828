// Genetic selection of two parents and a child among ranked bots.
// May call: the host print slot and the library's random unit.
#include <cmath>
#include <cstdlib>

#include "ai_internal.h"

namespace {

void fail(int32_t* parent1, int32_t* parent2, int32_t* child) { *parent1 = *parent2 = *child = 0; }

}  // namespace

int32_t GeneticPickWeighted(const float* values, int32_t count) {
  float sum = 0;
  for (int32_t i = 0; i < count; i++) {
    if (values[i] >= 0) {
      sum += values[i];
    }
  }
  if (sum > 0) {
    // The remainder falls below a random threshold in [0, sum] inside the entry
    // that holds it, so each entry is chosen with a chance of value / sum. A value
    // of 0 never holds it, and should rounding leave the walk short, the last
    // entry that could hold it is taken.
    const float threshold = BotRandomUnit() * sum;
    float remainder = sum;
    int32_t lastPositive = 0;
    for (int32_t i = 0; i < count; i++) {
      if (values[i] > 0) {
        remainder -= values[i];
        lastPositive = i;
        if (remainder <= threshold) {
          return i;
        }
      }
    }
    return lastPositive;
  }
  if (count <= 0) {
    return 0;
  }
  int32_t start = static_cast<int32_t>(BotRandomUnit() * static_cast<float>(count));
  start = start >= count ? count - 1 : start;
  for (int32_t i = 0; i < count; i++) {
    const int32_t index = (start + i) % count;
    if (values[index] >= 0) {
      return index;
    }
  }
  return 0;
}

int32_t GeneticParentsAndChildSelection(int32_t numRanks, const float* ranks, int32_t* parent1, int32_t* parent2,
                                        int32_t* child) {
  if (numRanks > GENETIC_MAX_BOTS) {
    botPrint(BOTPRINT_WARNING, "GeneticParentsAndChildSelection: too many bots\n");
    fail(parent1, parent2, child);
    return 0;
  }
  float work[GENETIC_MAX_BOTS];
  int32_t valid = 0;
  for (int32_t i = 0; i < numRanks; i++) {
    // A rank that is not a finite number (the module's floats arrive as they are)
    // takes no part, like a negative one.
    const bool takesPart = ranks[i] >= 0 && std::isfinite(ranks[i]);
    work[i] = takesPart ? ranks[i] : -1;
    valid += takesPart ? 1 : 0;
  }
  if (numRanks <= 0 || valid < 3) {
    botPrint(BOTPRINT_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n");
    fail(parent1, parent2, child);
    return 0;
  }
  *parent1 = GeneticPickWeighted(work, numRanks);
  work[*parent1] = -1;
  *parent2 = GeneticPickWeighted(work, numRanks);
  work[*parent2] = -1;
  // The worst of the rest should weigh most for the child, the best nothing.
  float best = 0;
  for (int32_t i = 0; i < numRanks; i++) {
    best = work[i] > best ? work[i] : best;
  }
  for (int32_t i = 0; i < numRanks; i++) {
    if (work[i] >= 0) {
      work[i] = best - work[i];
    }
  }
  *child = GeneticPickWeighted(work, numRanks);
  return 1;
}
