#pragma once
// The blocks a content page is made of: one record per kind, held in Block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_blocks/types.h"

namespace qv_blocks::block {

using types::LocalizedString;

enum class ChecklistStatus { Ok, Warn, Error, Pending };
// "ok", "warn", "error", "pending".
std::string_view status_name(ChecklistStatus s);

struct ChecklistItem {
  LocalizedString label;
  ChecklistStatus status = ChecklistStatus::Pending;
  friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

// What a button asks for; the wizard treats every press as "next screen".
struct ButtonAction {
  enum class Kind { Next, Back, Cancel, Finish, OpenUrl };
  Kind kind = Kind::Next;
  std::string url;  // OpenUrl only
  friend bool operator==(const ButtonAction&, const ButtonAction&) = default;
};

struct Button {
  LocalizedString label;
  ButtonAction action;
  friend bool operator==(const Button&, const Button&) = default;
};

struct StatCard {
  LocalizedString label;
  std::string metric;  // a run-time metric of the wizard
  friend bool operator==(const StatCard&, const StatCard&) = default;
};

struct FormField {
  std::string id;  // not used by the wizard
  LocalizedString label;
  std::string key;  // an asked setting
  friend bool operator==(const FormField&, const FormField&) = default;
};

struct Stage {
  std::string id;
  LocalizedString title;
  friend bool operator==(const Stage&, const Stage&) = default;
};

// Declared for completeness; no block kind holds it.
struct CardItem {
  LocalizedString title;
  std::optional<LocalizedString> detail;
  friend bool operator==(const CardItem&, const CardItem&) = default;
};

struct HeroBlock {
  std::string image;  // relative to the wizard's asset folder
  friend bool operator==(const HeroBlock&, const HeroBlock&) = default;
};
struct HeadingBlock {
  LocalizedString text;
  friend bool operator==(const HeadingBlock&, const HeadingBlock&) = default;
};
struct TextBlock {
  LocalizedString text;
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
struct SpacerBlock {
  int32_t height = 0;  // below 1 takes no space
  friend bool operator==(const SpacerBlock&, const SpacerBlock&) = default;
};
struct ChecklistBlock {
  std::vector<ChecklistItem> items;
  friend bool operator==(const ChecklistBlock&, const ChecklistBlock&) = default;
};
struct DiskPickerBlock {
  friend bool operator==(const DiskPickerBlock&, const DiskPickerBlock&) = default;
};
struct PathInputBlock {
  std::string key;  // the asked setting that would hold the path
  friend bool operator==(const PathInputBlock&, const PathInputBlock&) = default;
};
struct ComponentListBlock {
  friend bool operator==(const ComponentListBlock&, const ComponentListBlock&) = default;
};
struct CardBlock {
  LocalizedString title;
  std::optional<std::string> icon;
  std::optional<LocalizedString> detail;
  friend bool operator==(const CardBlock&, const CardBlock&) = default;
};
struct ButtonRowBlock {
  std::vector<Button> buttons;
  friend bool operator==(const ButtonRowBlock&, const ButtonRowBlock&) = default;
};
struct CheckboxBlock {
  LocalizedString label;
  std::string key;  // an asked setting
  friend bool operator==(const CheckboxBlock&, const CheckboxBlock&) = default;
};
struct PluginEmbedBlock {
  std::string plugin_id;
  friend bool operator==(const PluginEmbedBlock&, const PluginEmbedBlock&) = default;
};
struct StageListBlock {
  std::vector<Stage> stages;
  friend bool operator==(const StageListBlock&, const StageListBlock&) = default;
};
struct StatCardsBlock {
  std::vector<StatCard> cards;
  friend bool operator==(const StatCardsBlock&, const StatCardsBlock&) = default;
};
struct RichLogBlock {
  friend bool operator==(const RichLogBlock&, const RichLogBlock&) = default;
};
struct ImageBlock {
  std::string image;  // relative to the wizard's asset folder
  friend bool operator==(const ImageBlock&, const ImageBlock&) = default;
};
struct FormBlock {
  std::vector<FormField> fields;
  friend bool operator==(const FormBlock&, const FormBlock&) = default;
};
struct ProgressBarBlock {
  std::string metric;
  friend bool operator==(const ProgressBarBlock&, const ProgressBarBlock&) = default;
};

// Exactly one kind, in declaration order.
using Block =
    std::variant<HeroBlock, HeadingBlock, TextBlock, SpacerBlock, ChecklistBlock, DiskPickerBlock, PathInputBlock,
                 ComponentListBlock, CardBlock, ButtonRowBlock, CheckboxBlock, PluginEmbedBlock, StageListBlock,
                 StatCardsBlock, RichLogBlock, ImageBlock, FormBlock, ProgressBarBlock>;

// The kind name the page view uses: "hero", "heading", ..., "unrendered" for kinds it does not draw.
std::string_view kind_name(const Block& b);
// Keyboard and gamepad focus stops: one per button and per form field, one for a check box and
// for a rich log, none otherwise.
size_t focus_stops(const Block& b);

}  // namespace qv_blocks::block
