// Adaptive Huffman coder: tree updates, single-symbol coding and whole-message
// compression. The update rule decides every code, so it follows the wire format
// step by step; nothing here allocates.
// May call: msg_t's fields only.
#include "net/huffman.h"

#include <cstring>

#include "net/msg.h"

namespace {

// Largest uncompressed length the 2-byte header can state.
constexpr int32_t kMaxWholeMessage = 65535;
// The escape byte of a path that crossed the limit may run 9 bits past it.
constexpr int32_t kWorkSlack = 8;

struct huffmanState_t {
  int32_t bitCursor;
  // Whole-message work: one tree and one work area, used by one call at a time.
  huffmanTree_t scratchTree;
  uint8_t work[kMaxWholeMessage + 1 + kWorkSlack];
};

huffmanState_t huff;

huffmanNode_t** newCell(huffmanTree_t* tree) {
  if (tree->freeCells) {
    huffmanNode_t** cell = tree->freeCells;
    tree->freeCells = reinterpret_cast<huffmanNode_t**>(*cell);
    return cell;
  }
  // A tree never holds more blocks than nodes, so the pool cannot run dry.
  return &tree->cellPool[tree->cellsUsed++];
}

void freeCell(huffmanTree_t* tree, huffmanNode_t** cell) {
  *cell = reinterpret_cast<huffmanNode_t*>(tree->freeCells);
  tree->freeCells = cell;
}

// Exchanges the places of a and b in the tree; each keeps its own subtree.
void swapInTree(huffmanTree_t* tree, huffmanNode_t* a, huffmanNode_t* b) {
  huffmanNode_t* parentA = a->parent;
  huffmanNode_t* parentB = b->parent;
  // The two redirects run in this order, each looking at the left child first,
  // as every peer runs them; siblings need no case of their own.
  if (parentA) {
    if (parentA->left == a) {
      parentA->left = b;
    } else {
      parentA->right = b;
    }
  } else {
    tree->root = b;
  }
  if (parentB) {
    if (parentB->left == b) {
      parentB->left = a;
    } else {
      parentB->right = a;
    }
  } else {
    tree->root = a;
  }
  a->parent = parentB;
  b->parent = parentA;
}

// Exchanges the places of a and b in the rank list, neighbours included.
void swapInList(huffmanNode_t* a, huffmanNode_t* b) {
  if (a == b) {
    return;
  }
  if (b->next == a) {
    huffmanNode_t* t = a;
    a = b;
    b = t;
  }
  if (a->next == b) {
    // ... p a b n ...  becomes  ... p b a n ...
    huffmanNode_t* p = a->prev;
    huffmanNode_t* n = b->next;
    b->prev = p;
    if (p) {
      p->next = b;
    }
    a->next = n;
    if (n) {
      n->prev = a;
    }
    b->next = a;
    a->prev = b;
    return;
  }
  huffmanNode_t* aPrev = a->prev;
  huffmanNode_t* aNext = a->next;
  huffmanNode_t* bPrev = b->prev;
  huffmanNode_t* bNext = b->next;
  a->prev = bPrev;
  a->next = bNext;
  b->prev = aPrev;
  b->next = aNext;
  if (aPrev) {
    aPrev->next = b;
  }
  if (aNext) {
    aNext->prev = b;
  }
  if (bPrev) {
    bPrev->next = a;
  }
  if (bNext) {
    bNext->prev = a;
  }
}

// Writes one bit; positions at or past `end` are dropped (the whole-message work
// area's hard bound, never reached by a correct caller).
void putBitBounded(int32_t bit, uint8_t* buffer, int32_t* cursor, int32_t end) {
  if (*cursor < end) {
    Huffman_PutBit(bit, buffer, cursor);
  } else {
    *cursor += 1;
    huff.bitCursor = *cursor;
  }
}

// The bit at the global cursor, or 0 at or past bitLimit; advances the cursor.
int32_t getBitOrZero(const uint8_t* buffer, int32_t bitLimit) {
  const int32_t at = huff.bitCursor;
  huff.bitCursor = at + 1;
  if (at >= bitLimit) {
    return 0;
  }
  return (buffer[at >> 3] >> (at & 7)) & 1;
}

}  // namespace

// ---- Bit primitives ----

void Huffman_PutBit(int32_t bit, uint8_t* buffer, int32_t* cursor) {
  const int32_t at = *cursor;
  if ((at & 7) == 0) {
    buffer[at >> 3] = 0;
  }
  buffer[at >> 3] = static_cast<uint8_t>(buffer[at >> 3] | ((bit & 1) << (at & 7)));
  *cursor = at + 1;
  huff.bitCursor = at + 1;
}

int32_t Huffman_GetBit(const uint8_t* buffer, int32_t* cursor) {
  const int32_t at = *cursor;
  const int32_t bit = (buffer[at >> 3] >> (at & 7)) & 1;
  *cursor = at + 1;
  huff.bitCursor = at + 1;
  return bit;
}

int32_t Huffman_GetBitCursor() { return huff.bitCursor; }

void Huffman_SetBitCursor(int32_t value) { huff.bitCursor = value; }

// ---- Trees ----

void Huffman_InitTree(huffmanTree_t* tree) {
  std::memset(tree, 0, sizeof(*tree));
  huffmanNode_t* escape = &tree->nodePool[0];
  tree->nodesUsed = 1;
  escape->symbol = HUFF_ESCAPE;
  escape->weight = 0;
  tree->root = escape;
  tree->lowestNode = escape;
  tree->symbolLeaf[HUFF_ESCAPE] = escape;
}

void Huffman_InitCoders(huffmanCoder_t* coder) {
  Huffman_InitTree(&coder->compressTree);
  Huffman_InitTree(&coder->decompressTree);
}

void Huffman_AddSymbol(huffmanTree_t* tree, int32_t symbol) {
  symbol &= 255;
  if (tree->symbolLeaf[symbol]) {
    Huffman_Increment(tree, tree->symbolLeaf[symbol]);
    return;
  }
  huffmanNode_t* leaf = &tree->nodePool[tree->nodesUsed++];
  huffmanNode_t* internal = &tree->nodePool[tree->nodesUsed++];
  huffmanNode_t* escape = tree->lowestNode;

  // The new internal node goes right above the escape node in the rank list.
  internal->symbol = HUFF_INTERNAL;
  internal->weight = 1;
  internal->next = escape->next;
  if (escape->next && escape->next->weight == 1) {
    internal->leaderCell = escape->next->leaderCell;
  } else {
    internal->leaderCell = newCell(tree);
    *internal->leaderCell = internal;
  }
  if (escape->next) {
    escape->next->prev = internal;
  }
  escape->next = internal;
  internal->prev = escape;

  // The leaf goes between them and joins the internal node's block below its leader.
  leaf->symbol = symbol;
  leaf->weight = 1;
  leaf->left = nullptr;
  leaf->right = nullptr;
  leaf->next = escape->next;
  internal->prev = leaf;
  leaf->leaderCell = internal->leaderCell;
  escape->next = leaf;
  leaf->prev = escape;

  // The internal node takes the escape node's place, with escape left and leaf right.
  huffmanNode_t* oldParent = escape->parent;
  if (oldParent) {
    if (oldParent->left == escape) {
      oldParent->left = internal;
    } else {
      oldParent->right = internal;
    }
  } else {
    tree->root = internal;
  }
  internal->left = escape;
  internal->right = leaf;
  internal->parent = oldParent;
  escape->parent = internal;
  leaf->parent = internal;
  tree->symbolLeaf[symbol] = leaf;

  if (internal->parent) {
    Huffman_Increment(tree, internal->parent);
  }
}

void Huffman_Increment(huffmanTree_t* tree, huffmanNode_t* node) {
  if (!node) {
    return;
  }
  // Become the highest-ranked node of the block before leaving it.
  if (node->next && node->next->weight == node->weight) {
    huffmanNode_t* leader = *node->leaderCell;
    if (leader != node->parent) {
      swapInTree(tree, leader, node);
    }
    swapInList(leader, node);
  }
  if (node->prev && node->prev->weight == node->weight) {
    *node->leaderCell = node->prev;
  } else {
    *node->leaderCell = nullptr;
    freeCell(tree, node->leaderCell);
  }
  node->weight += 1;
  if (node->next && node->next->weight == node->weight) {
    node->leaderCell = node->next->leaderCell;
  } else {
    node->leaderCell = newCell(tree);
    *node->leaderCell = node;
  }
  if (node->parent) {
    huffmanNode_t* parent = node->parent;
    Huffman_Increment(tree, parent);
    if (node->prev == parent) {
      swapInList(node, parent);
      if (*node->leaderCell == node) {
        *node->leaderCell = parent;
      }
    }
  }
}

// ---- Single symbols ----

void Huffman_EmitPathBits(const huffmanNode_t* node, const huffmanNode_t* child, uint8_t* buffer, int32_t limit) {
  if (node->parent) {
    Huffman_EmitPathBits(node->parent, node, buffer, limit);
  }
  if (!child) {
    return;
  }
  if (huff.bitCursor >= limit) {
    huff.bitCursor = limit + 1;
    return;
  }
  int32_t cursor = huff.bitCursor;
  Huffman_PutBit(child == node->right ? 1 : 0, buffer, &cursor);
}

void Huffman_EncodeSymbol(const huffmanTree_t* tree, int32_t symbol, uint8_t* buffer, int32_t* cursor,
                          int32_t limit) {
  huff.bitCursor = *cursor;
  const huffmanNode_t* leaf = tree->symbolLeaf[symbol & 255];
  if (leaf) {
    Huffman_EmitPathBits(leaf, nullptr, buffer, limit);
  }
  *cursor = huff.bitCursor;
}

void Huffman_DecodeSymbol(const huffmanNode_t* node, int32_t* result, const uint8_t* buffer, int32_t* cursor,
                          int32_t limit) {
  huff.bitCursor = *cursor;
  if (!node) {
    *result = 0;
    return;
  }
  int32_t at = *cursor;
  while (node->symbol == HUFF_INTERNAL) {
    if (at >= limit) {
      *result = 0;
      *cursor = limit + 1;
      huff.bitCursor = limit + 1;
      return;
    }
    node = Huffman_GetBit(buffer, &at) ? node->right : node->left;
    if (!node) {
      *result = 0;
      huff.bitCursor = *cursor;
      return;
    }
  }
  *result = node->symbol;
  *cursor = at;
  huff.bitCursor = at;
}

void Huffman_EmitPathBitsLocal(const huffmanTree_t* tree, int32_t symbol, uint8_t* buffer, int32_t limit) {
  Huffman_EmitPathBits(tree->symbolLeaf[HUFF_ESCAPE], nullptr, buffer, limit);
  int32_t cursor = huff.bitCursor;
  for (int32_t bit = 7; bit >= 0; --bit) {
    Huffman_PutBit((symbol >> bit) & 1, buffer, &cursor);
  }
}

void Huffman_EncodeSymbolUnbounded(const huffmanTree_t* tree, int32_t symbol, uint8_t* buffer, int32_t limit) {
  if (tree->symbolLeaf[symbol & 255]) {
    Huffman_EmitPathBits(tree->symbolLeaf[symbol & 255], nullptr, buffer, limit);
  } else {
    Huffman_EmitPathBitsLocal(tree, symbol, buffer, limit);
  }
}

int32_t Huffman_DecodeSymbolUnbounded(const huffmanNode_t* node, int32_t* result, const uint8_t* buffer,
                                      int32_t bitLimit) {
  while (node && node->symbol == HUFF_INTERNAL) {
    node = getBitOrZero(buffer, bitLimit) ? node->right : node->left;
  }
  if (!node) {
    return 0;
  }
  *result = node->symbol;
  return 1;
}

// ---- Whole messages ----

int32_t Huffman_CompressMessage(msg_t* msg, int32_t offset) {
  if (offset < 0) {
    return 0;
  }
  const int32_t n = msg->size - offset;
  if (n <= 0) {
    return 1;
  }
  if (n > kMaxWholeMessage || msg->size > msg->maxsize) {
    return 0;
  }
  // Bits go only where the finished message can hold them. A path is never cut
  // short at the input's own length: a cut path cannot be decoded, so input that
  // does not shrink is sent grown, or refused when even that does not fit.
  const int32_t room = msg->maxsize - offset < kMaxWholeMessage + 1 ? msg->maxsize - offset : kMaxWholeMessage + 1;
  const int32_t limit = 8 * room;
  huffmanTree_t* tree = &huff.scratchTree;
  Huffman_InitTree(tree);
  uint8_t* work = huff.work;
  work[0] = static_cast<uint8_t>(n >> 8);
  work[1] = static_cast<uint8_t>(n);
  huff.bitCursor = 16;
  const uint8_t* data = msg->buffer + offset;
  const int32_t workEnd = 8 * static_cast<int32_t>(sizeof(huff.work));
  for (int32_t i = 0; i < n && huff.bitCursor <= limit; ++i) {
    const int32_t byte = data[i];
    const huffmanNode_t* leaf = tree->symbolLeaf[byte];
    if (leaf) {
      Huffman_EmitPathBits(leaf, nullptr, work, limit);
    } else {
      Huffman_EmitPathBits(tree->symbolLeaf[HUFF_ESCAPE], nullptr, work, limit);
      int32_t cursor = huff.bitCursor;
      for (int32_t bit = 7; bit >= 0; --bit) {
        putBitBounded((byte >> bit) & 1, work, &cursor, workEnd);
      }
    }
    Huffman_AddSymbol(tree, byte);
  }
  huff.bitCursor += 8;
  const int32_t bytes = huff.bitCursor / 8;
  if (huff.bitCursor - 8 > limit || bytes > room) {
    return 0;
  }
  std::memcpy(msg->buffer + offset, work, static_cast<size_t>(bytes));
  msg->size = offset + bytes;
  return 1;
}

void Huffman_DecompressMessage(msg_t* msg, int32_t offset) {
  if (offset < 0 || offset >= msg->maxsize) {
    return;
  }
  int32_t n = msg->size - offset;
  if (n <= 0) {
    return;
  }
  // Never look past the storage, whatever size claims.
  if (n > msg->maxsize - offset) {
    n = msg->maxsize - offset;
  }
  const uint8_t* data = msg->buffer + offset;
  const int32_t bitLimit = n < (INT32_MAX / 8) ? 8 * n : INT32_MAX;
  int32_t count = data[0] * 256 + (n > 1 ? data[1] : 0);
  if (count > msg->maxsize - offset) {
    count = msg->maxsize - offset;
  }
  huffmanTree_t* tree = &huff.scratchTree;
  Huffman_InitTree(tree);
  uint8_t* work = huff.work;
  huff.bitCursor = 16;
  int32_t j = 0;
  for (; j < count; ++j) {
    if (huff.bitCursor / 8 > n) {
      break;
    }
    int32_t symbol = 0;
    Huffman_DecodeSymbolUnbounded(tree->root, &symbol, data, bitLimit);
    if (symbol == HUFF_ESCAPE) {
      symbol = 0;
      for (int32_t bit = 0; bit < 8; ++bit) {
        symbol = (symbol << 1) | getBitOrZero(data, bitLimit);
      }
    }
    work[j] = static_cast<uint8_t>(symbol);
    Huffman_AddSymbol(tree, symbol);
  }
  if (j < count) {
    std::memset(work + j, 0, static_cast<size_t>(count - j));
  }
  msg->size = offset + count;
  std::memcpy(msg->buffer + offset, work, static_cast<size_t>(count));
}
