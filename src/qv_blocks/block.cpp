/*
 * Maps block values to the names the page view uses and to their number of focus stops. Both
 * visits list the kinds they treat specially and end in a generic case, so a kind added to Block
 * compiles without a change here and comes out as "unrendered" with no focus stops.
 */
#include "qv_blocks/block.h"

#include "qv_base/overloaded.h"

namespace qv_blocks::block {

std::string_view status_name(ChecklistStatus s) {
  switch (s) {
    case ChecklistStatus::Ok:
      return "ok";
    case ChecklistStatus::Warn:
      return "warn";
    case ChecklistStatus::Error:
      return "error";
    case ChecklistStatus::Pending:
      return "pending";
  }
  // Reached by a value outside the four enumerators, such as one cast from an integer. The switch
  // has no default, so a compiler can warn when a new status lacks its case.
  return "pending";
}

std::string_view kind_name(const Block& b) {
  // A lambda that names its kind exactly wins over the generic one, whatever their order in the
  // list.
  return std::visit(qv_base::Overloaded{
                        [](const HeroBlock&) -> std::string_view { return "hero"; },
                        [](const HeadingBlock&) -> std::string_view { return "heading"; },
                        [](const TextBlock&) -> std::string_view { return "text"; },
                        [](const SpacerBlock&) -> std::string_view { return "spacer"; },
                        [](const ChecklistBlock&) -> std::string_view { return "checklist"; },
                        [](const CardBlock&) -> std::string_view { return "card"; },
                        [](const ButtonRowBlock&) -> std::string_view { return "button-row"; },
                        [](const CheckboxBlock&) -> std::string_view { return "checkbox"; },
                        [](const StatCardsBlock&) -> std::string_view { return "stat-cards"; },
                        [](const RichLogBlock&) -> std::string_view { return "rich-log"; },
                        [](const ImageBlock&) -> std::string_view { return "image"; },
                        [](const FormBlock&) -> std::string_view { return "form"; },
                        [](const auto&) -> std::string_view { return "unrendered"; },
                    },
                    b);
}

// Empty lists count as nothing: a row of three buttons gives 3, a form without fields 0.
size_t focus_stops(const Block& b) {
  return std::visit(qv_base::Overloaded{
                        [](const ButtonRowBlock& r) -> size_t { return r.buttons.size(); },
                        [](const FormBlock& f) -> size_t { return f.fields.size(); },
                        [](const CheckboxBlock&) -> size_t { return 1; },
                        [](const RichLogBlock&) -> size_t { return 1; },
                        [](const auto&) -> size_t { return 0; },
                    },
                    b);
}

}  // namespace qv_blocks::block
