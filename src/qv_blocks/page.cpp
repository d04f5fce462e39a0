/*
 * Sums the focus stops of a page's blocks and inserts pages into a list by their position. First
 * needs no lookup; Last and an id that no page has both end in an append.
 */
#include "qv_blocks/page.h"

#include <algorithm>

namespace qv_blocks::page {

size_t Page::focus_count() const {
  size_t n = 0;
  for (const auto& b : blocks) n += block::focus_stops(b);
  return n;
}

void place(std::vector<Page>& pages, Page page) {
  using K = PagePosition::Kind;
  const PagePosition pos = page.position;
  if (pos.kind == K::First) {
    pages.insert(pages.begin(), std::move(page));
    return;
  }
  auto it = pos.kind == K::Last
                ? pages.end()
                : std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return p.id == pos.page_id; });
  if (it == pages.end()) {
    pages.push_back(std::move(page));
    return;
  }
  switch (pos.kind) {
    case K::Before:
      pages.insert(it, std::move(page));
      break;
    case K::After:
      // The iterator is not the end here, so one past it is a valid place, even after the last
      // page.
      pages.insert(it + 1, std::move(page));
      break;
    case K::Replace:
      *it = std::move(page);
      break;
    default:
      pages.push_back(std::move(page));
      break;
  }
}

}  // namespace qv_blocks::page
