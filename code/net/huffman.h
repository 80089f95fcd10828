// Adaptive Huffman coder over the 256 byte values plus an escape symbol: the trees,
// their update rule (which is wire format, tie-breaks included), single-symbol
// coding at a bit cursor, and whole-message compression in place.
// May call: nothing outside this module except msg_t's fields (msg.h).
#pragma once

#include <cstdint>

struct msg_t;

// Symbol of the node whose path announces a byte the tree does not know yet.
inline constexpr int32_t HUFF_ESCAPE = 256;
// Symbol of every internal node.
inline constexpr int32_t HUFF_INTERNAL = 257;
// Node and cell pools of one tree; the escape node plus a leaf and an internal
// node per byte value need 513.
inline constexpr int32_t HUFF_MAX_NODES = 768;

struct huffmanNode_t {
  huffmanNode_t* left;    // child reached by bit 0
  huffmanNode_t* right;   // child reached by bit 1
  huffmanNode_t* parent;
  huffmanNode_t* next;    // next higher-ranked node of the rank list
  huffmanNode_t* prev;    // next lower-ranked node
  huffmanNode_t** leaderCell;  // cell of the node's weight block; points to the block's leader
  int32_t weight;
  int32_t symbol;
};

// One tree with its own pools. It holds pointers into itself, so it is built in
// place (Huffman_InitCoders / Huffman_InitTree) and never copied.
struct huffmanTree_t {
  int32_t nodesUsed;
  int32_t cellsUsed;
  huffmanNode_t* root;
  huffmanNode_t* lowestNode;  // low end of the rank list: always the escape node
  huffmanNode_t* symbolLeaf[HUFF_ESCAPE + 1];  // null while the byte is unseen
  huffmanNode_t** freeCells;  // released cells; a free cell holds the next one
  huffmanNode_t nodePool[HUFF_MAX_NODES];
  huffmanNode_t* cellPool[HUFF_MAX_NODES];
};

struct huffmanCoder_t {
  huffmanTree_t compressTree;
  huffmanTree_t decompressTree;
};

// ---- Bit primitives (bit k of a stream is bit k mod 8 of byte k / 8) ----

// Writes one bit at *cursor (clearing the byte first when it is the byte's bit 0),
// advances *cursor and leaves the global bit cursor equal to it.
void Huffman_PutBit(int32_t bit, uint8_t* buffer, int32_t* cursor);
// The bit at *cursor; advances *cursor and the global bit cursor. The caller
// keeps *cursor inside the buffer.
int32_t Huffman_GetBit(const uint8_t* buffer, int32_t* cursor);
// The one global bit position the coding routines share.
int32_t Huffman_GetBitCursor();
void Huffman_SetBitCursor(int32_t value);

// ---- Trees ----

// Clears both trees of the coder to a lone escape node.
void Huffman_InitCoders(huffmanCoder_t* coder);
// Clears one tree to a lone escape node.
void Huffman_InitTree(huffmanTree_t* tree);
// Counts one occurrence of `symbol` (0..255) and updates the tree.
void Huffman_AddSymbol(huffmanTree_t* tree, int32_t symbol);
// The recursive weight update behind Huffman_AddSymbol; nothing for a null node.
void Huffman_Increment(huffmanTree_t* tree, huffmanNode_t* node);

// ---- Single symbols ----

// Emits the path of `symbol`'s leaf at *cursor, writing no bit at or past
// `limit` (the cursor then ends at limit + 1), and stores the new cursor. The
// symbol must have a leaf.
void Huffman_EncodeSymbol(const huffmanTree_t* tree, int32_t symbol, uint8_t* buffer, int32_t* cursor,
                          int32_t limit);
// Decodes one symbol from `node` (a root) at *cursor, reading no bit at or past
// `limit`: running into it gives 0 with *cursor = limit + 1; a missing child
// gives 0 with *cursor unchanged; a null node gives 0.
void Huffman_DecodeSymbol(const huffmanNode_t* node, int32_t* result, const uint8_t* buffer, int32_t* cursor,
                          int32_t limit);
// At the global cursor: emits the path from the root down to `node` (when node has
// a parent), then, when `child` is given, the bit that leads from node to child;
// no bit is written at or past `limit` (the cursor then ends at limit + 1).
void Huffman_EmitPathBits(const huffmanNode_t* node, const huffmanNode_t* child, uint8_t* buffer, int32_t limit);
// At the global cursor: the escape node's path (with the limit), then the byte's
// 8 bits, most significant first, without a limit. The caller sizes the buffer.
void Huffman_EmitPathBitsLocal(const huffmanTree_t* tree, int32_t symbol, uint8_t* buffer, int32_t limit);
// At the global cursor: the byte's path when it has a leaf, else the escape form.
void Huffman_EncodeSymbolUnbounded(const huffmanTree_t* tree, int32_t symbol, uint8_t* buffer, int32_t limit);
// At the global cursor, from `node`, with no stopping limit: bits at or past
// `bitLimit` (the end of the data) read as 0, so nothing beyond it is touched.
// Returns 1 and stores the symbol at a leaf; 0 (storing nothing) at a missing child.
int32_t Huffman_DecodeSymbolUnbounded(const huffmanNode_t* node, int32_t* result, const uint8_t* buffer,
                                      int32_t bitLimit);

// ---- Whole messages, in place from byte `offset` on, each with a fresh tree ----

// Replaces bytes offset..size-1 by a 2-byte length (high byte first) and their
// adaptive code, and sets size. Returns 1 on success. Returns 0 and leaves the
// message untouched when the coded form would not fit the buffer or the length
// does not fit 16 bits. Nothing happens (returns 1) when there is nothing to code.
[[nodiscard]] int32_t Huffman_CompressMessage(msg_t* msg, int32_t offset);
// Decodes what Huffman_CompressMessage made back into place and sets size. Bits
// past the message's size read as 0; the result is cut to what maxsize allows.
void Huffman_DecompressMessage(msg_t* msg, int32_t offset);
