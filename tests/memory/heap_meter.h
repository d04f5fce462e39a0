#pragma once
// Counts what this test program holds on the heap through operator new (by usable size, every
// thread), so a test can tell how many bytes an operation held at most, whatever the timing.
#include <cstddef>

namespace heap_meter {

// From now on, the most held is measured from what is held now.
void start();
// The most bytes held at once since start(), above what was held then.
std::size_t peak_since_start();

}  // namespace heap_meter
