// Counts the allocations made while a watch is armed, and the largest one, on
// every thread, through the sanitizer runtime's allocation hooks. Tests that
// need it skip in a build without that runtime (Available() is false there).
// Regression tests use it to show that hostile sizes are refused before
// anything is allocated for them.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*,
                                                                  std::size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));

namespace korva_test {

class AllocationWatch {
 public:
  // Installs the hooks once per process.
  static bool Available() {
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                               __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return hooked;
  }

  AllocationWatch() {
    count_ = 0;
    largest_ = 0;
    armed_ = true;
  }
  ~AllocationWatch() { armed_ = false; }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t count() const { return count_.load(); }
  std::size_t largest() const { return largest_.load(); }

 private:
  static void OnMalloc(const volatile void*, std::size_t size) {
    if (!armed_.load(std::memory_order_relaxed)) return;
    count_.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = largest_.load(std::memory_order_relaxed);
    while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
    }
  }
  static void OnFree(const volatile void*) {}

  static inline std::atomic<bool> armed_{false};
  static inline std::atomic<std::size_t> count_{0};
  static inline std::atomic<std::size_t> largest_{0};
};

}  // namespace korva_test
