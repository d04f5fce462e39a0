#pragma once
// A content page of the wizard and where it goes among the others.
#include <string>
#include <vector>

#include "qv_blocks/block.h"
#include "qv_blocks/types.h"

namespace qv_blocks::page {

using types::LocalizedString;

struct PagePosition {
  enum class Kind { First, Last, Before, After, Replace };
  Kind kind = Kind::Last;
  std::string page_id;  // Before, After and Replace: the page placed against

  static PagePosition first() { return {Kind::First, {}}; }
  static PagePosition last() { return {Kind::Last, {}}; }
  static PagePosition before(std::string id) { return {Kind::Before, std::move(id)}; }
  static PagePosition after(std::string id) { return {Kind::After, std::move(id)}; }
  static PagePosition replace(std::string id) { return {Kind::Replace, std::move(id)}; }
  friend bool operator==(const PagePosition&, const PagePosition&) = default;
};

struct Page {
  std::string id;
  LocalizedString title;
  PagePosition position;
  std::vector<block::Block> blocks;
  // Neither flag is consulted by the wizard.
  bool skippable = false;
  bool in_step_rail = false;

  // Sum of the blocks' focus stops.
  size_t focus_count() const;
};

// Adds `page` to `pages` by its position: against the first page with the named id (compared
// byte for byte), appended when there is none.
void place(std::vector<Page>& pages, Page page);

}  // namespace qv_blocks::page
