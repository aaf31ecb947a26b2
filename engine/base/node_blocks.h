// Blocks of fixed-size nodes for the engine's lists and hash maps.
//
// Each block is one CVMem allocation: a 16-byte header (the block's byte size,
// then the link to the next block) followed by the nodes. Blocks are chained
// newest first and freed only all at once.
#pragma once

#include <cstdint>

#include "engine/base/CVMem.h"

namespace _korva_vi {

// An iteration position of the engine's lists and maps: a node's address, NULL
// at the end, and for maps VSTART_POSITION before the first entry.
using VPOSITION = void*;
inline VPOSITION const VSTART_POSITION =
    reinterpret_cast<VPOSITION>(static_cast<std::intptr_t>(-1));

struct VNodeBlock {
  std::uint64_t size;
  VNodeBlock* next;

  void* Nodes() { return this + 1; }

  // A new block of count nodes of nodeSize bytes linked in front of head;
  // NULL (head unchanged) when the size overflows or memory runs out.
  static VNodeBlock* Create(VNodeBlock*& head, int count, std::size_t nodeSize) {
    if (count <= 0) return nullptr;
    const std::uint64_t bytes = sizeof(VNodeBlock) + static_cast<std::uint64_t>(count) * nodeSize;
    if (bytes > 0x7FFFFFFFu) return nullptr;
    auto* block =
        static_cast<VNodeBlock*>(CVMem::Allocate(static_cast<unsigned>(bytes), __FILE__, __LINE__));
    if (block == nullptr) return nullptr;
    block->size = bytes;
    block->next = head;
    head = block;
    return block;
  }

  // A new block of count nodes pushed on freeList (linked through pNext) so
  // that the block's first node is taken first; false when no block is made.
  template <class Node>
  static bool Refill(VNodeBlock*& head, int count, Node*& freeList) {
    VNodeBlock* block = Create(head, count, sizeof(Node));
    if (block == nullptr) return false;
    Node* nodes = static_cast<Node*>(block->Nodes());
    for (int i = count - 1; i >= 0; --i) {
      nodes[i].pNext = freeList;
      freeList = nodes + i;
    }
    return true;
  }

  static void FreeChain(VNodeBlock*& head) {
    while (head != nullptr) {
      VNodeBlock* next = head->next;
      CVMem::Deallocate(head);
      head = next;
    }
  }
};

static_assert(sizeof(VNodeBlock) == 16, "node block header is 16 bytes");

}  // namespace _korva_vi
