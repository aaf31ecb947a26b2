#include "engine/base/lock_ranks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

// The sanitizers' own stack printer, when the program has one: the line
// then shows where the lock was taken.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace _korva_vi::lock_ranks {

const char* NameOf(int rank) {
  switch (rank) {
    case kImport: return "the import's one-at-a-time mutex";
    case kHolds: return "the holds' lock";
    case kRecords: return "the records' writer mutex";
    case kDataFolder: return "the data folder's lock";
    case kMission: return "the offline store's mission mutex";
    case kDownloader: return "the downloader's mutex";
    case kDirectory: return "the city directory's lock";
    case kFrame: return "the frame lock";
    default: return "a ranked lock";
  }
}

#if defined(KORVA_LOCK_RANKS)

namespace {

struct Held {
  int rank;
  const void* lock;
};

// The ranked locks this thread holds, in the order taken (a recursive lock
// once per level). Trivially destructible: a static destroyed at exit runs
// after this thread's destructible thread_locals are gone, and may still
// take a lock.
class HeldStack {
 public:
  const Held* begin() const { return m_items; }
  const Held* end() const { return m_items + m_size; }
  void Push(const Held& held) {
    if (m_size == kCapacity) {
      std::fprintf(stderr, "lock order: more than %d ranked locks held by one thread\n", kCapacity);
      std::abort();
    }
    m_items[m_size++] = held;
  }
  // The latest level of `lock` goes; false when this thread holds none.
  bool Remove(const void* lock) {
    for (int i = m_size - 1; i >= 0; --i) {
      if (m_items[i].lock != lock) continue;
      for (int j = i + 1; j < m_size; ++j) m_items[j - 1] = m_items[j];
      --m_size;
      return true;
    }
    return false;
  }

 private:
  static constexpr int kCapacity = 64;
  Held m_items[kCapacity];
  int m_size;
};

HeldStack& Stack() {
  thread_local HeldStack held{};
  return held;
}

[[noreturn]] void Broken(int rank, const Held& over) {
  std::fprintf(stderr,
               "lock order broken: %s (rank %d) taken while this thread holds %s (rank %d); "
               "a thread takes only locks of a higher rank than all it holds "
               "(engine/base/lock_ranks.h, docs/engine-data.md \"Lock order\")\n",
               NameOf(rank), rank, NameOf(over.rank), over.rank);
  std::fprintf(stderr, "held, first taken first:");
  for (const Held& h : Stack()) std::fprintf(stderr, " %d (%s)", h.rank, NameOf(h.rank));
  std::fprintf(stderr, "\n");
  if (__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
  std::fflush(stderr);
  std::abort();
}

}  // namespace

bool Checked() { return true; }

void Taking(int rank, const void* lock, bool recursive) {
  if (rank == kUnranked) return;
  const HeldStack& held = Stack();
  if (recursive &&
      std::any_of(held.begin(), held.end(), [lock](const Held& h) { return h.lock == lock; })) {
    return;
  }
  for (const Held& h : held) {
    if (h.rank >= rank) Broken(rank, h);
  }
}

void Taken(int rank, const void* lock) {
  if (rank != kUnranked) Stack().Push({rank, lock});
}

void Released(const void* lock) {
  // Locks may be let go in another order than taken.
  Stack().Remove(lock);
}

bool Holds(int rank) {
  const HeldStack& held = Stack();
  return std::any_of(held.begin(), held.end(), [rank](const Held& h) { return h.rank == rank; });
}

int Highest() {
  int highest = kUnranked;
  for (const Held& h : Stack()) highest = std::max(highest, h.rank);
  return highest;
}

#else

bool Checked() { return false; }
bool Holds(int) { return false; }
int Highest() { return kUnranked; }

#endif

}  // namespace _korva_vi::lock_ranks
