/*
 * Replaces the global operator new and delete, adding each block's usable size to a running total
 * and taking it off on release. The total also pushes up a high-water mark. start() sets both the
 * mark and the baseline to the current total, and the peak is their difference.
 */
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> held{0};
std::atomic<int64_t> most{0};
std::atomic<int64_t> at_start{0};

void note(int64_t delta) {
  const int64_t now = held.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t seen = most.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread's
  // mark is at least as high.
  while (now > seen && !most.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

namespace heap_meter {

void start() {
  const int64_t now = held.load();
  at_start.store(now);
  most.store(now);
}

std::size_t peak_since_start() { return static_cast<std::size_t>(most.load() - at_start.load()); }

}  // namespace heap_meter

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}

void* operator new[](std::size_t n) { return operator new(n); }

void operator delete(void* p) noexcept {
  if (!p) return;
  note(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
