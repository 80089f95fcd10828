// Fuzzy weights: weight files read into case trees, the shared file cache, plain
// and randomised evaluation over an inventory, mutation, interbreeding and the
// tuning operations.
// May call: the precompiler, the library allocator and variables, BotRandomUnit.
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

// The shared file cache. A non-null slot owns a config that Fuzzy_LoadConfig marked shared, and it
// stays there until Fuzzy_Shutdown frees it.
struct weightState_t {
  fuzzyConfig_t* files[FUZZY_MAX_FILES];
};

weightState_t weights = {};

// ---- Freeing ----

// Rotates each child up into the next chain, so a tree of any shape is freed
// with no recursion and no stack.
void freeNodes(fuzzyNode_t* node) {
  while (node) {
    if (node->child) {
      // For a node A whose children are C1 and C2, C1 is taken off A's child list and its next is
      // pointed at A. C1 is then freed and the walk returns to A, which does the same with C2.
      // Once A has no children it is freed too, and the loop goes on to A's old next. The links
      // are destroyed on the way, so nothing may still be using the tree.
      fuzzyNode_t* child = node->child;
      node->child = child->next;
      child->next = node;
      node = child;
    } else {
      fuzzyNode_t* next = node->next;
      BotMem_Free(node);
      node = next;
    }
  }
}

// Also used on a half-read config: numWeights covers just the entries whose name was copied, and
// an entry whose tree failed has a null firstNode, which freeNodes accepts. It ignores the shared
// flag, so the caller must know that no cache slot will keep the pointer.
void freeConfigRecord(fuzzyConfig_t* config) {
  for (int32_t i = 0; i < config->numWeights; i++) {
    BotMem_Free(config->weights[i].name);
    freeNodes(config->weights[i].firstNode);
  }
  BotMem_Free(config);
}

// ---- Reading ----

bool isPunctuation(const scriptToken_t& token, int32_t id) {
  return token.type == TOKEN_PUNCTUATION && token.subtype == id;
}

// The node comes back zeroed, so its links are null and its weights are 0 until the reader fills
// them in. Null means the error has already been reported.
fuzzyNode_t* newNode(precompSource_t* source) {
  fuzzyNode_t* node = static_cast<fuzzyNode_t*>(BotMem_AllocZeroed(sizeof(fuzzyNode_t)));
  if (!node) {
    Precomp_ReportError(source, "out of memory for fuzzy weights");
  }
  return node;
}

bool readValue(precompSource_t* source, float* value) {
  scriptToken_t token;
  if (!Precomp_ExpectAny(source, &token)) {
    return false;
  }
  if (isPunctuation(token, P_SUB)) {
    Precomp_ReportWarning(source, "negative value set to zero");
    // The number after the minus sign must still be read, or it would be left over for the next
    // expected token. So "-5" gives 0 with a warning, and a minus with no number behind it fails
    // the file.
    if (!Precomp_ExpectType(source, TOKEN_NUMBER, 0, &token)) {
      return false;
    }
    *value = 0;
    return true;
  }
  if (token.type != TOKEN_NUMBER) {
    Precomp_ReportError(source, "invalid return value %s", token.text);
    return false;
  }
  *value = token.floatValue;
  return true;
}

// After "return": a constant or a balance, then ";".
bool readReturn(precompSource_t* source, fuzzyNode_t* node) {
  // The order in the file is weight, minimum, maximum: balance(50, 10, 90) evaluates to 50 in
  // plain use and to a value drawn from the 10 to 90 range in randomised use.
  if (Precomp_CheckString(source, "balance")) {
    node->kind = FUZZY_BALANCE;
    return Precomp_ExpectString(source, "(") && readValue(source, &node->weight) &&
           Precomp_ExpectString(source, ",") && readValue(source, &node->minWeight) &&
           Precomp_ExpectString(source, ",") && readValue(source, &node->maxWeight) &&
           Precomp_ExpectString(source, ")") && Precomp_ExpectString(source, ";");
  }
  node->kind = FUZZY_CONSTANT;
  if (!readValue(source, &node->weight)) {
    return false;
  }
  // With equal bounds the range is zero, so the randomised evaluation returns the same constant as
  // the plain one.
  node->minWeight = node->maxWeight = node->weight;
  return Precomp_ExpectString(source, ";");
}

fuzzyNode_t* readSwitch(precompSource_t* source, int32_t depth);

// A body, bare or in braces: a return fills node, a switch becomes its child.
bool readBody(precompSource_t* source, fuzzyNode_t* node, int32_t depth) {
  scriptToken_t token;
  if (!Precomp_ExpectAny(source, &token)) {
    return false;
  }
  const bool braced = isPunctuation(token, P_BRACEOPEN);
  if (braced && !Precomp_ExpectAny(source, &token)) {
    return false;
  }
  if (std::strcmp(token.text, "return") == 0) {
    if (!readReturn(source, node)) {
      return false;
    }
  } else if (std::strcmp(token.text, "switch") == 0) {
    // Depth counts switches, not braces: readWeight starts at 0, so a weight's outermost switch is
    // read at depth 1. readSwitch refuses a depth beyond the limit, which also bounds the
    // recursion of the evaluation and tuning walks.
    node->child = readSwitch(source, depth + 1);
    if (!node->child) {
      return false;
    }
  } else {
    Precomp_ReportError(source, "invalid name %s", token.text);
    return false;
  }
  return !braced || Precomp_ExpectString(source, "}");
}

// After "switch": the cases in file order, a default appended when there is
// none; null (reported, nothing left allocated) on an error.
fuzzyNode_t* readSwitch(precompSource_t* source, int32_t depth) {
  if (depth > FUZZY_MAX_DEPTH) {
    Precomp_ReportError(source, "switches nested deeper than %d", FUZZY_MAX_DEPTH);
    return nullptr;
  }
  scriptToken_t token;
  if (!Precomp_ExpectString(source, "(") || !Precomp_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
    return nullptr;
  }
  // The inventory is the module's array of BOTLIB_INVENTORY_SIZE values; an index
  // past it would have evaluation read whatever lies beyond.
  if (token.intValue >= static_cast<uint32_t>(BOTLIB_INVENTORY_SIZE)) {
    Precomp_ReportError(source, "switch index %u out of range [0, %d]", token.intValue, BOTLIB_INVENTORY_SIZE - 1);
    return nullptr;
  }
  const int32_t index = static_cast<int32_t>(token.intValue);
  if (!Precomp_ExpectString(source, ")") || !Precomp_ExpectString(source, "{")) {
    return nullptr;
  }
  // Cases are appended through last and kept in file order; nothing sorts them, and evaluate walks
  // them in that order. The closing brace is looked for after a case body, so an empty switch is
  // an error and last is never null when the default is appended.
  fuzzyNode_t* first = nullptr;
  fuzzyNode_t* last = nullptr;
  bool hasDefault = false;
  for (;;) {
    if (!Precomp_ExpectAny(source, &token)) {
      break;
    }
    int32_t caseValue;
    if (std::strcmp(token.text, "case") == 0) {
      if (!Precomp_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
        break;
      }
      caseValue = static_cast<int32_t>(token.intValue);
    } else if (std::strcmp(token.text, "default") == 0) {
      if (hasDefault) {
        Precomp_ReportError(source, "switch already has a default");
        break;
      }
      hasDefault = true;
      caseValue = FUZZY_DEFAULT_CASE;
    } else {
      Precomp_ReportError(source, "invalid name %s", token.text);
      break;
    }
    if (!Precomp_ExpectString(source, ":")) {
      break;
    }
    fuzzyNode_t* node = newNode(source);
    if (!node) {
      break;
    }
    node->switchIndex = index;
    node->caseValue = caseValue;
    (last ? last->next : first) = node;
    last = node;
    if (!readBody(source, node, depth)) {
      break;
    }
    if (!Precomp_ExpectAny(source, &token)) {
      break;
    }
    if (isPunctuation(token, P_BRACECLOSE)) {
      if (!hasDefault) {
        Precomp_ReportWarning(source, "switch without default");
        // The added default keeps its zeroed weight. With a single "case 10" returning 50, an
        // inventory value of 9 gives 50, while 12 gives 0.
        fuzzyNode_t* fallback = newNode(source);
        if (!fallback) {
          break;
        }
        fallback->switchIndex = index;
        fallback->caseValue = FUZZY_DEFAULT_CASE;
        last->next = fallback;
      }
      return first;
    }
    // The token is already the start of the next case, so it goes back for the top of the loop to
    // read.
    Precomp_PushBackToken(source);
  }
  // Each break above ends up here, which is what lets the callers treat null as nothing to free.
  freeNodes(first);
  return nullptr;
}

// After the weight's name: its tree; null (reported) on an error.
fuzzyNode_t* readWeight(precompSource_t* source) {
  fuzzyNode_t* top = newNode(source);
  if (!top) {
    return nullptr;
  }
  if (!readBody(source, top, 0)) {
    freeNodes(top);
    return nullptr;
  }
  if (top->child) {
    // The top node was just a holder for readBody to hang the switch on. The case chain itself
    // becomes the weight's root, so firstNode can have siblings, and the holder is freed alone to
    // leave the cases intact.
    fuzzyNode_t* cases = top->child;
    BotMem_Free(top);
    return cases;
  }
  // A weight without a switch is a single leaf. Its switchIndex stays 0, so evaluate does look at
  // inventory entry 0, but with no sibling to blend with, the result comes from this leaf whatever
  // that entry holds.
  top->caseValue = FUZZY_DEFAULT_CASE;
  return top;
}

bool readConfig(precompSource_t* source, fuzzyConfig_t* config) {
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (std::strcmp(token.text, "weight") != 0) {
      Precomp_ReportError(source, "invalid name %s", token.text);
      return false;
    }
    // Running out of room is not a failure: the weights read so far are kept and the rest of the
    // file is ignored.
    if (config->numWeights >= FUZZY_MAX_WEIGHTS) {
      Precomp_ReportWarning(source, "too many fuzzy weights");
      return true;
    }
    if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &token)) {
      return false;
    }
    Script_StripQuotes(token.text);
    fuzzyWeight_t& weight = config->weights[config->numWeights];
    weight.name = BotMem_CopyString(token.text);
    if (!weight.name) {
      Precomp_ReportError(source, "out of memory for fuzzy weights");
      return false;
    }
    // Counted as soon as the name is owned and before the tree is read, so that freeConfigRecord
    // releases the name if readWeight fails.
    config->numWeights++;
    weight.firstNode = readWeight(source);
    if (!weight.firstNode) {
      return false;
    }
  }
  return true;
}

// The variable is cut to an integer, so a setting such as 0.5 counts as off.
bool reloading() { return static_cast<int32_t>(BotVar_GetValue("bot_reloadcharacters")) != 0; }

// ---- Evaluation ----

int64_t inventoryValue(std::span<const int32_t> inventory, int32_t index) {
  // The cast turns a negative index into a huge one, so one comparison covers both ends. An entry
  // outside the span reads as 0, and the 64-bit result keeps the subtraction in evaluate from
  // overflowing.
  return static_cast<uint32_t>(index) < inventory.size() ? inventory[static_cast<size_t>(index)] : 0;
}

// The plain form returns the tuned weight; the random form ignores it and draws between the
// bounds. For bounds 10 and 90, a draw of 0.25 gives 10 + 0.25 * 80 = 30.
template <bool Random>
float leafWeight(const fuzzyNode_t* node) {
  if constexpr (Random) {
    return node->minWeight + BotRandomUnit() * (node->maxWeight - node->minWeight);
  } else {
    return node->weight;
  }
}

// Recursion only into children, which nest at most FUZZY_MAX_DEPTH deep.
template <bool Random>
float evaluate(std::span<const int32_t> inventory, const fuzzyNode_t* node) {
  for (;;) {
    const int64_t value = inventoryValue(inventory, node->switchIndex);
    // A value below the first case takes that case's result unblended. Later nodes are reached
    // only once the value is at or above their caseValue, so this test matters for the first node.
    if (value < node->caseValue) {
      return node->child ? evaluate<Random>(inventory, node->child) : leafWeight<Random>(node);
    }
    const fuzzyNode_t* next = node->next;
    if (!next) {
      return node->weight;
    }
    if (value < next->caseValue) {
      // The default is not a point on the scale, so a value past the last numbered case takes the
      // default's result outright instead of blending towards it.
      if (next->caseValue == FUZZY_DEFAULT_CASE) {
        return next->child ? evaluate<Random>(inventory, next->child) : leafWeight<Random>(next);
      }
      // Between two numbered cases the result is a linear blend. With case 10 giving 100 and case
      // 20 giving 200, a value of 15 has s = 5 / 10 and yields 150; a value of exactly 10 yields
      // 100. Either side may itself be a nested switch, which is evaluated in full first.
      const float lower = node->child ? evaluate<Random>(inventory, node->child) : leafWeight<Random>(node);
      const float upper = next->child ? evaluate<Random>(inventory, next->child) : leafWeight<Random>(next);
      // caseValue <= value < next's, so the span is positive.
      const float s = static_cast<float>(value - node->caseValue) /
                      static_cast<float>(static_cast<int64_t>(next->caseValue) - node->caseValue);
      return lower * (1 - s) + upper * s;
    }
    node = next;
  }
}

// ---- Changing configs ----

void mutateNode(fuzzyNode_t* node) {
  for (; node; node = node->next) {
    if (node->child) {
      mutateNode(node->child);
    } else if (node->kind == FUZZY_BALANCE) {
      const float r = BotRandomUnit();
      const float range = node->maxWeight - node->minWeight;
      // One move in a hundred takes the doubled step.
      const float step = r < 0.01f ? (BotRandomUnit() - 0.5f) * 2 * range : (BotRandomUnit() - 0.5f) * range;
      // The step is centred on zero and scaled by the leaf's own range, and a result outside the
      // bounds widens them instead of being clamped. With bounds 10 and 90, a weight of 85 and a
      // normal draw of 0.75, the step is 20, the weight becomes 105 and so does the maximum. A
      // leaf whose bounds are equal does not move.
      node->weight += step;
      if (node->weight < node->minWeight) {
        node->minWeight = node->weight;
      } else if (node->weight > node->maxWeight) {
        node->maxWeight = node->weight;
      }
    }
  }
}

// Walks the three trees in step and stores the average of both parents' balance weights in out;
// constants in out keep their value. False means the shapes differ, and leaves averaged before the
// mismatch stay changed.
bool interbreedNode(const fuzzyNode_t* a, const fuzzyNode_t* b, fuzzyNode_t* out) {
  for (;;) {
    if (a->child) {
      if (!b->child || !out->child) {
        botPrint(BOTPRINT_ERROR, "cannot interbreed weight configs, unequal child\n");
        return false;
      }
      if (!interbreedNode(a->child, b->child, out->child)) {
        return false;
      }
    } else if (a->kind == FUZZY_BALANCE) {
      if (b->kind != FUZZY_BALANCE || out->kind != FUZZY_BALANCE) {
        botPrint(BOTPRINT_ERROR, "cannot interbreed weight configs, unequal balance\n");
        return false;
      }
      out->weight = (a->weight + b->weight) / 2;
      // The average comes from the parents while the bounds are the child's own, so they are
      // stretched where needed to keep the weight inside them.
      if (out->weight > out->maxWeight) {
        out->maxWeight = out->weight;
      }
      if (out->weight < out->minWeight) {
        out->minWeight = out->weight;
      }
    }
    if (!a->next) {
      return true;
    }
    if (!b->next || !out->next) {
      botPrint(BOTPRINT_ERROR, "cannot interbreed weight configs, unequal next\n");
      return false;
    }
    a = a->next;
    b = b->next;
    out = out->next;
  }
}

// Calls apply on every balance leaf of the tree.
template <typename Apply>
void eachBalance(fuzzyNode_t* node, Apply apply) {
  for (; node; node = node->next) {
    if (node->child) {
      eachBalance(node->child, apply);
    } else if (node->kind == FUZZY_BALANCE) {
      apply(node);
    }
  }
}

float clampTo(float value, float low, float high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

fuzzyConfig_t* Fuzzy_LoadConfig(const char* fileName) {
  char name[sizeof(fuzzyConfig_t::fileName)];
  K_strncpyz(name, fileName, sizeof(name));
  // While reloading is on, the cache is neither searched nor filled: each call reads the file
  // again and the caller owns the result.
  const bool caching = !reloading();
  int32_t freeSlot = -1;
  if (caching) {
    for (int32_t i = 0; i < FUZZY_MAX_FILES; i++) {
      if (!weights.files[i]) {
        freeSlot = freeSlot < 0 ? i : freeSlot;
      } else if (std::strcmp(weights.files[i]->fileName, name) == 0) {
        return weights.files[i];
      }
    }
    // Checked before the file is opened, since a config that could not be given a slot would have
    // no place in the cache. Names already cached are still found when the table is full.
    if (freeSlot < 0) {
      botPrint(BOTPRINT_ERROR, "weightFileList was full trying to load %s\n", fileName);
      return nullptr;
    }
  }
  Precomp_SetRootFolder("botfiles");
  precompSource_t* source = Precomp_LoadFile(fileName);
  if (!source) {
    botPrint(BOTPRINT_ERROR, "couldn't load %s\n", fileName);
    return nullptr;
  }
  fuzzyConfig_t* config = static_cast<fuzzyConfig_t*>(BotMem_AllocZeroed(sizeof(fuzzyConfig_t)));
  if (!config) {
    Precomp_ReportError(source, "out of memory for fuzzy weights");
    Precomp_Free(source);
    return nullptr;
  }
  K_strncpyz(config->fileName, name, sizeof(config->fileName));
  if (!readConfig(source, config)) {
    freeConfigRecord(config);
    Precomp_Free(source);
    return nullptr;
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", fileName);
  Precomp_Free(source);
  if (caching) {
    // The flag hands ownership to the cache: from here Fuzzy_FreeConfig leaves the config alone.
    // It is set only after a complete read, so a failed file never takes up a slot.
    config->shared = 1;
    weights.files[freeSlot] = config;
  }
  return config;
}

// Callers can release whatever Fuzzy_LoadConfig gave them, null included, without knowing whether
// it was cached.
void Fuzzy_FreeConfig(fuzzyConfig_t* config) {
  if (config && !config->shared) {
    freeConfigRecord(config);
  }
}

// Returns the first match if a name occurs twice, and -1 for an unknown name or a null config. The
// weight value functions turn that -1 into a value of 0.
int32_t Fuzzy_WeightIndex(const fuzzyConfig_t* config, const char* name) {
  for (int32_t i = 0; config && i < config->numWeights; i++) {
    if (std::strcmp(config->weights[i].name, name) == 0) {
      return i;
    }
  }
  return -1;
}

float Fuzzy_WeightValue(std::span<const int32_t> inventory, const fuzzyConfig_t* config, int32_t index) {
  if (!config || index < 0 || index >= config->numWeights) {
    return 0;
  }
  return evaluate<false>(inventory, config->weights[index].firstNode);
}

float Fuzzy_WeightValueRandom(std::span<const int32_t> inventory, const fuzzyConfig_t* config, int32_t index) {
  if (!config || index < 0 || index >= config->numWeights) {
    return 0;
  }
  return evaluate<true>(inventory, config->weights[index].firstNode);
}

// Changes the config in place. A cached config is the same object that later loads of its name
// return, so the mutation shows there as well.
void Fuzzy_MutateConfig(fuzzyConfig_t* config) {
  for (int32_t i = 0; config && i < config->numWeights; i++) {
    mutateNode(config->weights[i].firstNode);
  }
}

void Fuzzy_Interbreed(const fuzzyConfig_t* parent1, const fuzzyConfig_t* parent2, fuzzyConfig_t* child) {
  if (!parent1 || !parent2 || !child) {
    return;
  }
  if (parent1->numWeights != parent2->numWeights || parent1->numWeights != child->numWeights) {
    botPrint(BOTPRINT_ERROR, "cannot interbreed weight configs, unequal numweights\n");
    return;
  }
  for (int32_t i = 0; i < child->numWeights; i++) {
    // A tree stops at its first mismatch; the others are still bred.
    interbreedNode(parent1->weights[i].firstNode, parent2->weights[i].firstNode, child->weights[i].firstNode);
  }
}

void Fuzzy_ScaleWeight(fuzzyConfig_t* config, const char* name, float scale) {
  const int32_t index = Fuzzy_WeightIndex(config, name);
  if (index < 0) {
    return;
  }
  // For bounds 10 and 30, a scale of 0.5 gives 40 * 0.5 = 20. A scale of 1 gives 40, which is
  // clamped to 30, and a scale of 0 is clamped up to 10.
  scale = clampTo(scale, 0, 1);
  eachBalance(config->weights[index].firstNode, [scale](fuzzyNode_t* node) {
    node->weight = clampTo((node->minWeight + node->maxWeight) * scale, node->minWeight, node->maxWeight);
  });
}

void Fuzzy_ScaleBalanceRanges(fuzzyConfig_t* config, float scale) {
  scale = clampTo(scale, 0, 100);
  for (int32_t i = 0; config && i < config->numWeights; i++) {
    eachBalance(config->weights[i].firstNode, [scale](fuzzyNode_t* node) {
      // The middle is taken before either bound changes, because both are scaled around it. Bounds
      // 10 and 30 with a scale of 0.5 become 15 and 25; a scale of 0 collapses both onto 20.
      const float middle = (node->minWeight + node->maxWeight) / 2;
      node->maxWeight = middle + (node->maxWeight - middle) * scale;
      node->minWeight = middle + (node->minWeight - middle) * scale;
      if (node->maxWeight < node->minWeight) {
        node->maxWeight = node->minWeight;
      }
    });
  }
}

// Frees the cached configs whatever their shared flag says, so pointers obtained from the cache
// are dead afterwards. Clearing the slots lets a later load start afresh and makes a second call
// harmless. Configs loaded while reloading was on are not in the table and remain their callers'
// to free.
void Fuzzy_Shutdown() {
  for (fuzzyConfig_t*& config : weights.files) {
    if (config) {
      freeConfigRecord(config);
      config = nullptr;
    }
  }
}
