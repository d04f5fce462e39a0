/*
 * Defines plain value records for the window's lists and, for each, a RecordFields specialization
 * that ties role names to members. A field's name and its aliases lead to the same member, so
 * screens with different wording can share one row type. Equality is defaulted and takes in a new
 * member by itself, but a role for it exists only once it is added to the field list. Names must
 * stay unique within one record, aliases included; between records the same name may mean another
 * field or type.
 */
#pragma once
// The row records of the window's list models. Field names are the role names QML reads; the
// aliases are the names some screens give the same field (matched by meaning, not by position).

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "qv_installer/gui/row_model.h"

namespace qv_installer::gui {

// `stage_chips` fills these; `counter` stays empty on a chip that is not current.
struct StageChip {
  std::string counter;
  std::string title;
  int state = 0;  // 0 ahead, 1 current, 2 passed
  bool operator==(const StageChip&) const = default;
};

struct CrumbRow {
  std::string label;
  std::string path;
  bool operator==(const CrumbRow&) const = default;
};

struct PlaceRow {
  std::string detail;
  std::string title;
  std::string path;
  bool operator==(const PlaceRow&) const = default;
};

struct FolderRow {
  std::string name;
  std::string refusal;
  bool operator==(const FolderRow&) const = default;
};

// `size` is text made for display, not a byte count. `locked` and `checked` are independent flags,
// so a row can be fixed in the ticked or the unticked state.
struct ChoiceRow {
  std::string description;
  std::string size;
  std::string group;
  std::string id;
  std::string title;
  std::string mode;  // "any" or "one"
  bool locked = false;
  bool group_start = false;
  bool recommended = false;
  bool checked = false;
  bool operator==(const ChoiceRow&) const = default;
};

// The row type inside a BlockView. All but `readonly` is text, `time` and `value` included, so
// whoever fills a row formats them first.
struct OptionView {
  std::string key;
  std::string text;
  std::string extra;
  std::string status;
  std::string time;
  std::string value;
  bool readonly = false;
  bool operator==(const OptionView&) const = default;
};

struct ReadyRow {
  std::string size;
  std::string label;
  std::string tone;
  bool operator==(const ReadyRow&) const = default;
};

struct DepotChoice {
  std::string label;
  bool on = false;
  bool operator==(const DepotChoice&) const = default;
};

// `free` and `remaining` are finished texts, so space has to be compared before the row is made.
// Nothing here keeps `usable` and `problem` in agreement; the filler must.
struct MediumView {
  std::string kind;
  std::string filesystem;
  std::string free;
  std::string name;
  std::string folder;
  std::string problem;
  std::string remaining;
  bool removable = false;
  bool usable = false;
  bool operator==(const MediumView&) const = default;
};

struct ModalAction {
  std::string detail;
  std::string id;  // "safe", "other" or "danger"
  std::string tone;
  std::string label;
  bool operator==(const ModalAction&) const = default;
};

struct FactView {
  std::string label;
  std::string value;
  bool operator==(const FactView&) const = default;
};

// Equality takes in `qr`, and QImage compares contents, so links with the same texts and different
// pictures differ.
struct FinishLink {
  QImage qr;
  std::string title;
  std::string caption;
  std::string url;
  bool operator==(const FinishLink&) const = default;
};

struct FinishNote {
  std::string action;
  std::string alt_action;
  std::string detail;
  std::string text;
  std::string tone;
  std::string target;
  int weight = 0;
  bool operator==(const FinishNote&) const = default;
};

// A screenshot as the window knows it: the address it loads it by and its natural size. The
// picture itself is decoded only while it is on screen, at the size it is drawn.
struct ShotView {
  std::string source;
  int width = 0;
  int height = 0;
  bool operator==(const ShotView&) const = default;
};

// The floats compare exactly: the smallest change makes two records unequal, and a NaN is unequal
// even to its own copy.
struct SparkView {
  int phase = 0;
  float noise = 0.0f;
  float position = 0.0f;
  bool operator==(const SparkView&) const = default;
};

// Copying a block copies the pointer in `rows`, not the options: both copies then share one model,
// and a change made through one appears in the other.
struct BlockView {
  QImage picture;
  std::string icon;
  std::string id;
  std::string kind;
  std::string body;
  std::string title;
  std::shared_ptr<RowModel<OptionView>> rows = RowModel<OptionView>::make();
  int focus_base = 0;
  int focus_stops = 0;
  int height = 0;
  int total = 0;
  int checked = 0;
  int tail_requests = 0;
  float level = 0.0f;
  bool flag = false;
  // `rows` is compared as a pointer: two models with equal options count as different, and new
  // options in a shared model leave two blocks equal. Code that looks for changed options has to
  // look into the model itself.
  bool operator==(const BlockView&) const = default;
};

// Each entry gives the role name, the member it reads and, where screens differ, the aliases.
// Asking a chip for `position` therefore yields `counter`, a ready text and not an index.
template <>
struct RecordFields<StageChip> {
  // A tuple, since the entries differ in type with their members: text for `title`, a number for
  // `state`.
  static constexpr auto list = std::tuple{
      Field<StageChip, std::string>{"counter", &StageChip::counter, {"position"}},
      Field<StageChip, std::string>{"title", &StageChip::title},
      Field<StageChip, int>{"state", &StageChip::state},
  };
};

template <>
struct RecordFields<CrumbRow> {
  static constexpr auto list = std::tuple{
      Field<CrumbRow, std::string>{"label", &CrumbRow::label},
      Field<CrumbRow, std::string>{"path", &CrumbRow::path},
  };
};

// `free` leads to `detail` here, while in a MediumView it is a field of its own.
template <>
struct RecordFields<PlaceRow> {
  static constexpr auto list = std::tuple{
      Field<PlaceRow, std::string>{"detail", &PlaceRow::detail, {"free"}},
      Field<PlaceRow, std::string>{"title", &PlaceRow::title, {"label"}},
      Field<PlaceRow, std::string>{"path", &PlaceRow::path},
  };
};

template <>
struct RecordFields<FolderRow> {
  static constexpr auto list = std::tuple{
      Field<FolderRow, std::string>{"name", &FolderRow::name, {"folder"}},
      Field<FolderRow, std::string>{"refusal", &FolderRow::refusal, {"note"}},
  };
};

// `detail` means `description` in this record. `ticked` and `fixed` are the bools `checked` and
// `locked`, not separate state.
template <>
struct RecordFields<ChoiceRow> {
  static constexpr auto list = std::tuple{
      Field<ChoiceRow, std::string>{"description", &ChoiceRow::description, {"detail"}},
      Field<ChoiceRow, std::string>{"size", &ChoiceRow::size},
      Field<ChoiceRow, std::string>{"group", &ChoiceRow::group},
      Field<ChoiceRow, std::string>{"id", &ChoiceRow::id},
      Field<ChoiceRow, std::string>{"title", &ChoiceRow::title},
      Field<ChoiceRow, std::string>{"mode", &ChoiceRow::mode, {"select"}},
      Field<ChoiceRow, bool>{"locked", &ChoiceRow::locked, {"fixed"}},
      Field<ChoiceRow, bool>{"group_start", &ChoiceRow::group_start},
      Field<ChoiceRow, bool>{"recommended", &ChoiceRow::recommended},
      Field<ChoiceRow, bool>{"checked", &ChoiceRow::checked, {"ticked"}},
  };
};

// `key`, `code` and `id` are one value, as are `extra`, `note` and `detail`, so a row cannot give
// a screen two of them with different contents.
template <>
struct RecordFields<OptionView> {
  static constexpr auto list = std::tuple{
      Field<OptionView, std::string>{"key", &OptionView::key, {"code", "id"}},
      Field<OptionView, std::string>{"text", &OptionView::text},
      Field<OptionView, std::string>{"extra", &OptionView::extra, {"note", "detail"}},
      Field<OptionView, std::string>{"status", &OptionView::status, {"tone"}},
      Field<OptionView, std::string>{"time", &OptionView::time, {"stamp"}},
      Field<OptionView, std::string>{"value", &OptionView::value},
      Field<OptionView, bool>{"readonly", &OptionView::readonly, {"flag"}},
  };
};

// `detail` gives the size and `text` the label, so a screen that reads `text`, `detail` and `tone`
// can take these rows as well as OptionView or FinishNote ones.
template <>
struct RecordFields<ReadyRow> {
  static constexpr auto list = std::tuple{
      Field<ReadyRow, std::string>{"size", &ReadyRow::size, {"detail"}},
      Field<ReadyRow, std::string>{"label", &ReadyRow::label, {"text"}},
      Field<ReadyRow, std::string>{"tone", &ReadyRow::tone},
  };
};

// `checked` lets a screen read `on` under the name that ChoiceRow uses for its own tick.
template <>
struct RecordFields<DepotChoice> {
  static constexpr auto list = std::tuple{
      Field<DepotChoice, std::string>{"label", &DepotChoice::label},
      Field<DepotChoice, bool>{"on", &DepotChoice::on, {"checked"}},
  };
};

// What is written to `filesystem` is also what screens get for `root` and `mount`; showing another
// text there would need a member of its own.
template <>
struct RecordFields<MediumView> {
  static constexpr auto list = std::tuple{
      Field<MediumView, std::string>{"kind", &MediumView::kind},
      Field<MediumView, std::string>{"filesystem", &MediumView::filesystem, {"root", "mount"}},
      Field<MediumView, std::string>{"free", &MediumView::free, {"free_space"}},
      Field<MediumView, std::string>{"name", &MediumView::name, {"label"}},
      Field<MediumView, std::string>{"folder", &MediumView::folder, {"path"}},
      Field<MediumView, std::string>{"problem", &MediumView::problem},
      Field<MediumView, std::string>{"remaining", &MediumView::remaining},
      Field<MediumView, bool>{"removable", &MediumView::removable},
      Field<MediumView, bool>{"usable", &MediumView::usable},
  };
};

template <>
struct RecordFields<ModalAction> {
  static constexpr auto list = std::tuple{
      Field<ModalAction, std::string>{"detail", &ModalAction::detail},
      Field<ModalAction, std::string>{"id", &ModalAction::id},
      Field<ModalAction, std::string>{"tone", &ModalAction::tone},
      Field<ModalAction, std::string>{"label", &ModalAction::label},
  };
};

template <>
struct RecordFields<FactView> {
  static constexpr auto list = std::tuple{
      Field<FactView, std::string>{"label", &FactView::label},
      Field<FactView, std::string>{"value", &FactView::value},
  };
};

// Some screens call the first link field `label` and the second `subtitle`; one calls the
// second `title`, which here is the first field's name, so that screen reads `caption`.
template <>
struct RecordFields<FinishLink> {
  // `code` yields a picture here but the text `key` in OptionView, so QML cannot treat the two
  // alike under that name.
  static constexpr auto list = std::tuple{
      Field<FinishLink, QImage>{"qr", &FinishLink::qr, {"code"}},
      Field<FinishLink, std::string>{"title", &FinishLink::title, {"label"}},
      Field<FinishLink, std::string>{"caption", &FinishLink::caption, {"subtitle"}},
      Field<FinishLink, std::string>{"url", &FinishLink::url},
  };
};

// `weight` is also read as `first_stop` and `stop`, so a change in what it counts reaches screens
// under all three names.
template <>
struct RecordFields<FinishNote> {
  static constexpr auto list = std::tuple{
      Field<FinishNote, std::string>{"action", &FinishNote::action, {"main_label"}},
      Field<FinishNote, std::string>{"alt_action", &FinishNote::alt_action, {"alt_label"}},
      Field<FinishNote, std::string>{"detail", &FinishNote::detail},
      Field<FinishNote, std::string>{"text", &FinishNote::text},
      Field<FinishNote, std::string>{"tone", &FinishNote::tone},
      Field<FinishNote, std::string>{"target", &FinishNote::target, {"link"}},
      Field<FinishNote, int>{"weight", &FinishNote::weight, {"first_stop", "stop"}},
  };
};

template <>
struct RecordFields<SparkView> {
  static constexpr auto list = std::tuple{
      Field<SparkView, int>{"phase", &SparkView::phase, {"reserved"}},
      Field<SparkView, float>{"noise", &SparkView::noise, {"jitter"}},
      Field<SparkView, float>{"position", &SparkView::position},
  };
};

// `value` is the number `checked` here but a text in OptionView, and `checked` itself is a bool in
// ChoiceRow. `text` is the block's `title` and `detail` its `body`; `items` and `rows` both stand
// for the one inner model.
template <>
struct RecordFields<BlockView> {
  static constexpr auto list = std::tuple{
      Field<BlockView, QImage>{"picture", &BlockView::picture, {"image"}},
      Field<BlockView, std::string>{"icon", &BlockView::icon, {"extra_text"}},
      Field<BlockView, std::string>{"id", &BlockView::id},
      Field<BlockView, std::string>{"kind", &BlockView::kind},
      Field<BlockView, std::string>{"body", &BlockView::body, {"detail"}},
      Field<BlockView, std::string>{"title", &BlockView::title, {"text"}},
      Field<BlockView, std::shared_ptr<RowModel<OptionView>>>{"rows", &BlockView::rows, {"items"}},
      Field<BlockView, int>{"focus_base", &BlockView::focus_base},
      Field<BlockView, int>{"focus_stops", &BlockView::focus_stops, {"focus_count"}},
      Field<BlockView, int>{"height", &BlockView::height},
      Field<BlockView, int>{"total", &BlockView::total, {"line_count"}},
      Field<BlockView, int>{"checked", &BlockView::checked, {"value"}},
      Field<BlockView, int>{"tail_requests", &BlockView::tail_requests},
      Field<BlockView, float>{"level", &BlockView::level, {"spare_number"}},
      Field<BlockView, bool>{"flag", &BlockView::flag, {"spare_flag"}},
  };
};

// No role carries a picture, unlike in FinishLink and BlockView: QML gets the address and the size
// only.
template <>
struct RecordFields<ShotView> {
  static constexpr auto list = std::tuple{
      Field<ShotView, std::string>{"source", &ShotView::source},
      Field<ShotView, int>{"width", &ShotView::width},
      Field<ShotView, int>{"height", &ShotView::height},
  };
};

// A picture file as a screenshot row: none when it cannot be read or has no width.
std::optional<ShotView> shot_from_file(const QString& path);
// A fixture's row: a file path (or qrc address), or a record's fields.
template <>
ShotView row_from_variant<ShotView>(const QVariant& v);

}  // namespace qv_installer::gui
