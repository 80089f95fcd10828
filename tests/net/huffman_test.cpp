// Adaptive Huffman coder: the update rule and its tree invariants, single-symbol
// coding with limits, and whole-message compression.
#include "net/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "net/msg.h"

namespace {

int32_t bitAt(const uint8_t* buffer, int32_t k) { return (buffer[k >> 3] >> (k & 7)) & 1; }

// Trees are large and hold pointers into themselves: keep them on the heap.
std::unique_ptr<huffmanTree_t> freshTree() {
  auto tree = std::make_unique<huffmanTree_t>();
  Huffman_InitTree(tree.get());
  return tree;
}

int32_t depthOf(const huffmanNode_t* node) {
  int32_t depth = 0;
  for (; node->parent; node = node->parent) {
    ++depth;
  }
  return depth;
}

// The invariants the update rule keeps: consistent links, a rank list of
// non-decreasing weights starting at the escape node, blocks whose cells name
// their highest-ranked node, parent weights that are their children's sum, and
// siblings side by side in the list.
void expectSoundTree(const huffmanTree_t& tree) {
  ASSERT_EQ(tree.lowestNode, tree.symbolLeaf[HUFF_ESCAPE]);
  ASSERT_EQ(tree.lowestNode->weight, 0);
  ASSERT_EQ(tree.lowestNode->prev, nullptr);
  ASSERT_EQ(tree.root->parent, nullptr);
  int32_t listed = 0;
  for (const huffmanNode_t* n = tree.lowestNode; n; n = n->next) {
    ++listed;
    ASSERT_LE(listed, tree.nodesUsed);
    if (n->next) {
      ASSERT_EQ(n->next->prev, n);
      ASSERT_LE(n->weight, n->next->weight);
    }
    if (n != tree.lowestNode) {
      ASSERT_NE(n->leaderCell, nullptr);
      const huffmanNode_t* leader = *n->leaderCell;
      ASSERT_NE(leader, nullptr);
      ASSERT_EQ(leader->weight, n->weight);
      ASSERT_TRUE(!leader->next || leader->next->weight != n->weight) << "leader is not the block's top";
    }
    if (n->symbol == HUFF_INTERNAL) {
      ASSERT_NE(n->left, nullptr);
      ASSERT_NE(n->right, nullptr);
      ASSERT_EQ(n->left->parent, n);
      ASSERT_EQ(n->right->parent, n);
      ASSERT_EQ(n->weight, n->left->weight + n->right->weight);
      ASSERT_TRUE(n->left->next == n->right || n->right->next == n->left) << "siblings apart in the list";
    } else {
      ASSERT_EQ(tree.symbolLeaf[n->symbol], n);
    }
  }
  ASSERT_EQ(listed, tree.nodesUsed);
}

int64_t optimalCost(const std::vector<int64_t>& counts) {
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> heap(counts.begin(), counts.end());
  heap.push(0);  // the escape node
  int64_t cost = 0;
  while (heap.size() > 1) {
    const int64_t a = heap.top();
    heap.pop();
    const int64_t b = heap.top();
    heap.pop();
    cost += a + b;
    heap.push(a + b);
  }
  return cost;
}

// Compresses bytes at offset 12 of a message over maxsize bytes; the result or
// nothing when compression refused.
struct compressed_t {
  int32_t ok;
  std::vector<uint8_t> storage;
  msg_t msg;
};

compressed_t compressAt12(const std::vector<uint8_t>& payload, int32_t maxsize) {
  compressed_t c{};
  c.storage.assign(static_cast<size_t>(maxsize), 0xEE);
  for (int32_t i = 0; i < 12; ++i) {
    c.storage[i] = static_cast<uint8_t>(0xF0 + i);
  }
  std::copy(payload.begin(), payload.end(), c.storage.begin() + 12);
  MSG_InitOutOfBandBuffer(&c.msg, c.storage.data(), maxsize);
  c.msg.size = 12 + static_cast<int32_t>(payload.size());
  c.ok = Huffman_CompressMessage(&c.msg, 12);
  return c;
}

}  // namespace

// ---- The update rule ----

TEST(HuffmanTree, FirstAndSecondOccurrenceOfAByte) {
  auto tree = freshTree();
  uint8_t buffer[8] = {};
  // Unknown byte: the escape node is the root, so its path is empty and only
  // the byte's 8 bits go out, most significant first.
  Huffman_SetBitCursor(0);
  Huffman_EncodeSymbolUnbounded(tree.get(), 65, buffer, 64);
  ASSERT_EQ(Huffman_GetBitCursor(), 8);
  const int32_t expected[8] = {0, 1, 0, 0, 0, 0, 0, 1};
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(bitAt(buffer, k), expected[k]) << "bit " << k;
  }
  Huffman_AddSymbol(tree.get(), 65);
  const huffmanNode_t* root = tree->root;
  ASSERT_EQ(root->symbol, HUFF_INTERNAL);
  EXPECT_EQ(root->left, tree->symbolLeaf[HUFF_ESCAPE]);
  EXPECT_EQ(root->right, tree->symbolLeaf[65]);
  // Known byte: its path, the single bit 1.
  Huffman_EncodeSymbolUnbounded(tree.get(), 65, buffer, 64);
  EXPECT_EQ(Huffman_GetBitCursor(), 9);
  EXPECT_EQ(bitAt(buffer, 8), 1);
  expectSoundTree(*tree);
}

// The second 65 makes the leaf leave a block led by its own parent: the two
// trade list places only, the tree keeps its shape.
TEST(HuffmanTree, IncrementUnderItsOwnLeaderSwapsListPlacesOnly) {
  auto tree = freshTree();
  Huffman_AddSymbol(tree.get(), 65);
  const huffmanNode_t* escape = tree->symbolLeaf[HUFF_ESCAPE];
  const huffmanNode_t* leaf = tree->symbolLeaf[65];
  const huffmanNode_t* root = tree->root;
  ASSERT_EQ(*leaf->leaderCell, root);
  Huffman_AddSymbol(tree.get(), 65);
  EXPECT_EQ(tree->root, root);
  EXPECT_EQ(root->left, escape);
  EXPECT_EQ(root->right, leaf);
  EXPECT_EQ(leaf->weight, 2);
  EXPECT_EQ(root->weight, 2);
  // Rank list: escape, leaf, root; one block of weight 2 led by the root.
  EXPECT_EQ(escape->next, leaf);
  EXPECT_EQ(leaf->next, root);
  EXPECT_EQ(*leaf->leaderCell, root);
  expectSoundTree(*tree);
}

TEST(HuffmanTree, RandomSequencesKeepTheInvariantsAndStayOptimal) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 40; ++round) {
    auto tree = freshTree();
    std::vector<int64_t> counts(256, 0);
    // Skewed alphabets of different sizes, like texts and snapshot bytes.
    const int32_t alphabet = 1 + static_cast<int32_t>(rng() % 256);
    const int32_t length = 1 + static_cast<int32_t>(rng() % 3000);
    for (int32_t i = 0; i < length; ++i) {
      const int32_t a = static_cast<int32_t>(rng() % alphabet);
      const int32_t b = static_cast<int32_t>(rng() % alphabet);
      const int32_t symbol = std::min(a, b);
      Huffman_AddSymbol(tree.get(), symbol);
      counts[symbol] += 1;
      if (i % 257 == 0) {
        ASSERT_NO_FATAL_FAILURE(expectSoundTree(*tree));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSoundTree(*tree));
    std::vector<int64_t> seen;
    int64_t cost = 0;
    for (int32_t s = 0; s < 256; ++s) {
      if (counts[s]) {
        seen.push_back(counts[s]);
        cost += counts[s] * depthOf(tree->symbolLeaf[s]);
      } else {
        EXPECT_EQ(tree->symbolLeaf[s], nullptr);
      }
    }
    EXPECT_EQ(cost, optimalCost(seen));
  }
}

// ---- Single symbols ----

TEST(HuffmanSymbols, SeededCoderCodesEveryByte) {
  auto coder = std::make_unique<huffmanCoder_t>();
  Huffman_InitCoders(coder.get());
  for (int32_t s = 0; s < 256; ++s) {
    for (int32_t k = 0; k < msgSymbolFrequencies[s]; ++k) {
      Huffman_AddSymbol(&coder->compressTree, s);
      Huffman_AddSymbol(&coder->decompressTree, s);
    }
  }
  std::vector<uint8_t> buffer(1024);
  int32_t cursor = 0;
  for (int32_t s = 0; s < 256; ++s) {
    Huffman_EncodeSymbol(&coder->compressTree, s, buffer.data(), &cursor, 8 * 1024);
  }
  ASSERT_LE(cursor, 8 * 1024);
  int32_t at = 0;
  for (int32_t s = 0; s < 256; ++s) {
    int32_t symbol = -1;
    Huffman_DecodeSymbol(coder->decompressTree.root, &symbol, buffer.data(), &at, cursor);
    ASSERT_EQ(symbol, s);
  }
  EXPECT_EQ(at, cursor);

  // The message code is this code: the message writer gives the same bits.
  uint8_t data[1024];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  for (int32_t s = 0; s < 256; ++s) {
    MSG_WriteOctet(&msg, s);
  }
  ASSERT_EQ(msg.bitOffset, cursor);
  EXPECT_TRUE(std::equal(data, data + cursor / 8, buffer.begin()));
}

TEST(HuffmanSymbols, LimitsStopPathsAndDecodes) {
  auto tree = freshTree();
  for (int32_t s : {1, 2, 2, 3, 3, 3, 4, 4, 4, 4}) {
    Huffman_AddSymbol(tree.get(), s);
  }
  const int32_t length = depthOf(tree->symbolLeaf[1]);
  ASSERT_GE(length, 3);
  uint8_t whole[4] = {};
  int32_t cursor = 0;
  Huffman_EncodeSymbol(tree.get(), 1, whole, &cursor, 32);
  ASSERT_EQ(cursor, length);

  // The path cut by the limit: the bits before it are written, the cursor ends
  // one past the limit.
  uint8_t cut[4] = {};
  cursor = 0;
  Huffman_EncodeSymbol(tree.get(), 1, cut, &cursor, length - 1);
  EXPECT_EQ(cursor, length);  // limit + 1
  for (int32_t k = 0; k < length - 1; ++k) {
    EXPECT_EQ(bitAt(cut, k), bitAt(whole, k));
  }
  EXPECT_EQ(Huffman_GetBitCursor(), length);

  int32_t symbol = -1;
  int32_t at = 0;
  Huffman_DecodeSymbol(tree->root, &symbol, whole, &at, length);
  EXPECT_EQ(symbol, 1);
  EXPECT_EQ(at, length);
  at = 0;
  Huffman_DecodeSymbol(tree->root, &symbol, whole, &at, length - 1);
  EXPECT_EQ(symbol, 0);
  EXPECT_EQ(at, length);  // limit + 1
  at = 5;
  Huffman_DecodeSymbol(nullptr, &symbol, whole, &at, 32);
  EXPECT_EQ(symbol, 0);
  EXPECT_EQ(at, 5);
}

// ---- Whole messages ----

TEST(HuffmanMessage, CompressedTextRoundTripsBehindItsHeader) {
  const std::string text =
      "connect \"\\challenge\\-8812345\\qport\\4242\\protocol\\71\\name\\UnnamedPlayer\\rate\\25000"
      "\\snaps\\20\\model\\gannet\\headmodel\\gannet\\color1\\4\\color2\\5\\handicap\\100\\sex\\male\"";
  const std::vector<uint8_t> payload(text.begin(), text.end());
  compressed_t c = compressAt12(payload, 4096);
  ASSERT_TRUE(c.ok);
  const int32_t n = static_cast<int32_t>(payload.size());
  // The uncompressed length, high byte first, then the code; the first 12 bytes stay.
  EXPECT_EQ(c.storage[12], n >> 8);
  EXPECT_EQ(c.storage[13], n & 255);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(c.storage[i], 0xF0 + i);
  }
  EXPECT_LT(c.msg.size, 12 + n);

  Huffman_DecompressMessage(&c.msg, 12);
  ASSERT_EQ(c.msg.size, 12 + n);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), c.storage.begin() + 12));
}

// Input that does not shrink still comes out decodable (grown), or is refused
// when even the grown form does not fit; never a cut, undecodable code.
TEST(HuffmanMessage, InputThatDoesNotShrinkIsSentWholeOrRefused) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t length : {1, 2, 5, 64, 300}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> payload(static_cast<size_t>(length));
    for (uint8_t& b : payload) {
      b = static_cast<uint8_t>(rng());
    }
    compressed_t roomy = compressAt12(payload, 4 * length + 64);
    ASSERT_TRUE(roomy.ok);
    EXPECT_GT(roomy.msg.size, 12 + length);
    Huffman_DecompressMessage(&roomy.msg, 12);
    ASSERT_EQ(roomy.msg.size, 12 + length);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), roomy.storage.begin() + 12));

    compressed_t tight = compressAt12(payload, 12 + length);
    EXPECT_FALSE(tight.ok);
    EXPECT_EQ(tight.msg.size, 12 + length);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), tight.storage.begin() + 12));
  }
}

TEST(HuffmanMessage, EmptyAndOverlongInputs) {
  compressed_t empty = compressAt12({}, 64);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.msg.size, 12);
  Huffman_DecompressMessage(&empty.msg, 12);
  EXPECT_EQ(empty.msg.size, 12);
  // 65536 bytes do not fit the 2-byte length.
  compressed_t huge = compressAt12(std::vector<uint8_t>(65536, 'a'), 12 + 70000);
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.msg.size, 12 + 65536);
}

TEST(HuffmanMessage, LengthFieldIsCutToTheStorage) {
  const std::string text(200, 'z');
  compressed_t c = compressAt12(std::vector<uint8_t>(text.begin(), text.end()), 256);
  ASSERT_TRUE(c.ok);
  // Claim far more than the 244 bytes the storage has after the offset.
  c.storage[12] = 0xFF;
  c.storage[13] = 0xFF;
  Huffman_DecompressMessage(&c.msg, 12);
  EXPECT_EQ(c.msg.size, 256);
  for (int32_t i = 12; i < 12 + 200; ++i) {
    ASSERT_EQ(c.storage[i], 'z') << i;
  }
}

// Random "compressed" messages, in storage exactly as long as the message, so
// a sanitizer sees any read beyond it; bits past the size read as zero.
TEST(HuffmanMessage, HostileInputStaysInsideTheMessage) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 200; ++round) {
    const int32_t length = 1 + static_cast<int32_t>(rng() % 64);
    std::vector<uint8_t> storage(static_cast<size_t>(length));
    for (uint8_t& b : storage) {
      b = static_cast<uint8_t>(rng());
    }
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, storage.data(), length);
    msg.size = length;
    const int32_t claimed = length > 1 ? storage[0] * 256 + storage[1] : storage[0] * 256;
    Huffman_DecompressMessage(&msg, 0);
    EXPECT_EQ(msg.size, std::min(claimed, length));
  }
}
