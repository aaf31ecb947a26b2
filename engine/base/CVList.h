// CVList: the engine's doubly linked list template.
//
// Nodes come from blocks of a fixed number of nodes (10 in the engine) and are
// recycled through a free list; every block is returned to CVMem when the list
// becomes empty. A position is a node's address. When a node block cannot be
// allocated the insertion answers NULL and the list is unchanged; RemoveHead
// and RemoveTail on an empty list answer a default element. Not thread-safe.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "engine/base/node_blocks.h"

namespace _korva_vi {

template <class TYPE, class ARG_TYPE = const TYPE&>
class CVList {
 public:
  struct CVNode {
    CVNode* pNext;
    CVNode* pPrev;
    TYPE data;
  };

  explicit CVList(int blockSize = 10) : m_nBlockSize(blockSize > 0 ? blockSize : 10) {}
  virtual ~CVList() { RemoveAll(); }
  CVList(const CVList&) = delete;
  CVList& operator=(const CVList&) = delete;
  // A move hands the nodes over, allocating nothing; the source is left empty.
  CVList(CVList&& other) noexcept : m_nBlockSize(other.m_nBlockSize) { TakeNodes(other); }
  CVList& operator=(CVList&& other) noexcept {
    if (this != &other) {
      RemoveAll();
      TakeNodes(other);
    }
    return *this;
  }

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  TYPE& GetHead() { return m_pNodeHead->data; }
  TYPE& GetTail() { return m_pNodeTail->data; }
  VPOSITION GetHeadPosition() const { return m_pNodeHead; }
  VPOSITION GetTailPosition() const { return m_pNodeTail; }
  TYPE& GetNext(VPOSITION& pos) {
    CVNode* node = static_cast<CVNode*>(pos);
    pos = node->pNext;
    return node->data;
  }
  TYPE& GetPrev(VPOSITION& pos) {
    CVNode* node = static_cast<CVNode*>(pos);
    pos = node->pPrev;
    return node->data;
  }
  TYPE& GetAt(VPOSITION pos) { return static_cast<CVNode*>(pos)->data; }
  void SetAt(VPOSITION pos, ARG_TYPE value) { static_cast<CVNode*>(pos)->data = value; }
  int GetBlockCount() const {
    int n = 0;
    for (VNodeBlock* b = m_pBlocks; b != nullptr; b = b->next) ++n;
    return n;
  }

  VPOSITION AddHead(ARG_TYPE value) { return Link(nullptr, m_pNodeHead, value); }
  VPOSITION AddTail(ARG_TYPE value) { return Link(m_pNodeTail, nullptr, value); }
  VPOSITION InsertBefore(VPOSITION pos, ARG_TYPE value) {
    if (pos == nullptr) return AddHead(value);
    CVNode* at = static_cast<CVNode*>(pos);
    return Link(at->pPrev, at, value);
  }
  VPOSITION InsertAfter(VPOSITION pos, ARG_TYPE value) {
    if (pos == nullptr) return AddTail(value);
    CVNode* at = static_cast<CVNode*>(pos);
    return Link(at, at->pNext, value);
  }
  TYPE RemoveHead() { return Take(m_pNodeHead); }
  TYPE RemoveTail() { return Take(m_pNodeTail); }
  void RemoveAt(VPOSITION pos) {
    CVNode* node = static_cast<CVNode*>(pos);
    if (node == nullptr) return;
    Unlink(node);
    FreeNode(node);
  }
  void RemoveAll() {
    if constexpr (!std::is_trivially_destructible_v<TYPE>) {
      for (CVNode* n = m_pNodeHead; n != nullptr; n = n->pNext) n->data.~TYPE();
    }
    m_nCount = 0;
    m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
    VNodeBlock::FreeChain(m_pBlocks);
  }
  VPOSITION Find(ARG_TYPE value, VPOSITION after = nullptr) const {
    CVNode* n = after == nullptr ? m_pNodeHead : static_cast<CVNode*>(after)->pNext;
    for (; n != nullptr; n = n->pNext) {
      if (n->data == value) return n;
    }
    return nullptr;
  }

  // A node from the free list (a new block when it is empty), counted, with a
  // zero-filled, constructed element; NULL when no block can be allocated.
  CVNode* NewNode(CVNode* prev, CVNode* next) {
    if (m_pNodeFree == nullptr && !VNodeBlock::Refill(m_pBlocks, m_nBlockSize, m_pNodeFree))
      return nullptr;
    CVNode* node = m_pNodeFree;
    m_pNodeFree = node->pNext;
    node->pPrev = prev;
    node->pNext = next;
    ++m_nCount;
    std::memset(static_cast<void*>(&node->data), 0, sizeof(TYPE));
    ::new (static_cast<void*>(&node->data)) TYPE();
    return node;
  }
  void FreeNode(CVNode* node) {
    node->data.~TYPE();
    node->pNext = m_pNodeFree;
    m_pNodeFree = node;
    if (--m_nCount == 0) RemoveAll();
  }

 private:
  VPOSITION Link(CVNode* prev, CVNode* next, ARG_TYPE value) {
    CVNode* node = NewNode(prev, next);
    if (node == nullptr) return nullptr;
    node->data = value;
    if (prev != nullptr) {
      prev->pNext = node;
    } else {
      m_pNodeHead = node;
    }
    if (next != nullptr) {
      next->pPrev = node;
    } else {
      m_pNodeTail = node;
    }
    return node;
  }
  void Unlink(CVNode* node) {
    if (node->pPrev != nullptr) {
      node->pPrev->pNext = node->pNext;
    } else {
      m_pNodeHead = node->pNext;
    }
    if (node->pNext != nullptr) {
      node->pNext->pPrev = node->pPrev;
    } else {
      m_pNodeTail = node->pPrev;
    }
  }
  void TakeNodes(CVList& other) {
    m_pNodeHead = other.m_pNodeHead;
    m_pNodeTail = other.m_pNodeTail;
    m_nCount = other.m_nCount;
    m_pNodeFree = other.m_pNodeFree;
    m_pBlocks = other.m_pBlocks;
    other.m_pNodeHead = other.m_pNodeTail = other.m_pNodeFree = nullptr;
    other.m_nCount = 0;
    other.m_pBlocks = nullptr;
  }
  TYPE Take(CVNode* node) {
    if (node == nullptr) return TYPE();
    TYPE value(node->data);
    Unlink(node);
    FreeNode(node);
    return value;
  }

  CVNode* m_pNodeHead = nullptr;
  CVNode* m_pNodeTail = nullptr;
  int m_nCount = 0;
  CVNode* m_pNodeFree = nullptr;
  VNodeBlock* m_pBlocks = nullptr;
  int m_nBlockSize;
};

}  // namespace _korva_vi
