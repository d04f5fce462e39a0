/*
 * Edits TOML text while keeping the layout of what is not touched. Text is checked by toml++ and
 * then parsed into a syntax tree; each operation builds an Editor over that tree, which presents
 * it as nested tables, finds the dotted path there and changes the tree behind it. The view refers
 * to the tree by index, so it is stale after a change, and each operation therefore starts with a
 * new Editor. Saving renders the tree to a temporary file, syncs it and renames it over the
 * target.
 */
#include "qv_config/edit.h"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_config/edit_syntax.h"
#include "qv_config/record.h"

namespace qv_config::edit {

namespace fs = std::filesystem;
using qv_base::IoError;
using syntax::Document;
using syntax::KeyVal;
using syntax::Val;

// The visitor needs an overload for each error kind: one added to the variant does not compile
// until it has its message here.
std::string EditError::display() const {
  struct V {
    std::string operator()(const edit_err::Read& e) const {
      return "не удалось прочитать " + e.path.string() + ": " + e.error.display();
    }
    std::string operator()(const edit_err::Write& e) const {
      return "не удалось записать " + e.path.string() + ": " + e.error.display();
    }
    std::string operator()(const edit_err::Parse& e) const { return e.path.string() + " — не TOML: " + e.error; }
    std::string operator()(const edit_err::NotTable& e) const {
      return "в пути «" + e.path + "» участок «" + e.segment + "» — не таблица";
    }
  };
  return std::visit(V{}, value);
}

Value Value::string(std::string_view text) { return Value(qv_base::toml_string(text)); }
Value Value::integer(int64_t v) { return Value(std::to_string(v)); }
Value Value::boolean(bool v) { return Value(v ? "true" : "false"); }
Value Value::strings(const std::vector<std::string>& items) { return Value(qv_base::toml_string_array(items)); }

// toml++ first judges the text as the value of a one-pair document. That alone would accept "1\nb
// = 2", a valid document of two pairs, so the syntax parser must take the text by itself as well.
std::expected<Value, std::string> Value::parse(std::string_view toml) {
  const std::string text(qv_base::trim(toml));
  try {
    (void)qv_base::parse_toml("v = " + text + "\n");
  } catch (const toml::parse_error& e) {
    return std::unexpected(std::string(e.description()));
  }
  // The same parser set_in uses later, so a value it refuses is reported here and not in the
  // middle of an edit.
  QV_TRY(syntax::parse_value(text));
  return Value(text);
}

// Defined here so that the header can do with a declaration and does not need the syntax tree's
// types.
struct Recipe::Doc {
  Document doc;
};

namespace {

std::string parse_error_text(const toml::parse_error& e) {
  return std::string(e.description()) + " at line " + std::to_string(e.source().begin.line) + ", column " +
         std::to_string(e.source().begin.column);
}

// The toml++ result is thrown away: it decides whether the text is valid and gives the line and
// column of a fault, while the tree that edits work on comes from the syntax parser.
std::expected<Document, std::string> load(std::string_view text) {
  try {
    (void)qv_base::parse_toml(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(parse_error_text(e));
  }
  return syntax::parse(text);
}

qv_base::IoResult<void> write_synced(const fs::path& path, std::string_view text) {
  // A recipe made by from_text has no path; save passes the empty one on and fails here with
  // ENOENT.
  if (path.empty()) return std::unexpected(IoError::from_errno(ENOENT));
  // O_TRUNC lets a temporary file left over from an interrupted save be overwritten.
  qv_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  QV_TRY(qv_base::write_all(fd.get(), text));
  // Synced before the rename, so a crash leaves the old recipe or the whole new one.
  if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno(errno));
  // The result of the close is passed on, since a file system may report a failed write only at
  // that point.
  return fd.close();
}

// Lets toml++ undo the quoting and escapes by reading the raw text as the value of a one-pair
// document. Text that does not parse, or is not a string, gives nullopt.
std::optional<std::string> decode_string(const std::string& raw) {
  try {
    toml::table t = qv_base::parse_toml("v = " + raw + "\n");
    if (auto* s = t["v"].as_string()) return s->get();
  } catch (const toml::parse_error&) {
  }
  return std::nullopt;
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives a and b. Text that does not
// parse gives an empty list.
std::vector<std::string> decode_strings(const std::string& raw) {
  std::vector<std::string> out;
  try {
    toml::table t = qv_base::parse_toml("v = " + raw + "\n");
    if (auto* a = t["v"].as_array()) {
      for (const auto& e : *a)
        if (auto* s = e.as_string()) out.push_back(s->get());
    }
  } catch (const toml::parse_error&) {
  }
  return out;
}

// Where a pair lives: an item of a section's body, then inline entries down to it.
struct Ref {
  // Positions rather than pointers, because the vectors they index may reallocate when something
  // is inserted. They hold until an item or section before them is added or removed.
  size_t section = 0;
  size_t item = 0;
  // Empty for a pair that stands in the section's body itself; {2, 0} leads to entry 2 of its
  // inline table and from there to entry 0 of the inline table that one holds.
  std::vector<size_t> inl;
};

// The document seen as tables, rebuilt from the syntax tree before every operation.
struct Node {
  // Rows is an array of tables written with [[a]]. Arrays written as a = [...] are a Value.
  enum class Kind { Table, Rows, Value };
  // How a table is spelled, which decides where a new key goes: Header as [a], Implicit as the a
  // that only [a.b] mentions, Dotted as the a of a.b = 1, Inline as a = { b = 1 }.
  enum class Form { Root, Header, Implicit, Dotted, Inline };
  Kind kind = Kind::Table;
  // Value and Rows nodes keep this default, so kind has to be looked at before form says anything.
  Form form = Form::Root;
  Node* parent = nullptr;
  // In the order of first appearance. The nodes are owned by pointer, so their addresses, and the
  // parent links to them, survive the growth of this vector.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> kids;
  std::vector<std::string> path;    // root, header, implicit: from the top
  size_t section = 0;               // root, header; dotted: its home section
  Ref ref;                          // value, inline: the pair; dotted in an inline table: the holder
  bool home_inline = false;         // dotted
  // For a.b.c = 1 in a section, node a has the prefix {a} and node b has {a, b}; a new key d under
  // b is then written as a.b.d.
  std::vector<std::string> prefix;  // dotted: the key parts before a child's key in its home
  std::vector<std::unique_ptr<Node>> rows;
  // The first entry is the row's own [[...]] section, followed by the sections of its subtables in
  // file order. Removing or moving a row takes the whole group.
  std::vector<std::vector<size_t>> groups;  // the sections of each row

  // True for inline and dotted tables too, but not for Rows, so a plain path cannot pass through
  // an array of tables.
  bool table_like() const { return kind == Kind::Table; }
  Node* find(std::string_view key) const {
    for (const auto& [k, n] : kids)
      if (k == key) return n.get();
    return nullptr;
  }
  Node* add(std::string key, std::unique_ptr<Node> n) {
    n->parent = this;
    kids.emplace_back(std::move(key), std::move(n));
    return kids.back().second.get();
  }
};

class Editor {
 public:
  // The document is held by reference and must outlive the editor.
  explicit Editor(Document& doc) : doc_(doc) { build(); }

  Node& root() { return root_; }

  // Returns null when a segment is missing or when a value or array of tables stands in the way.
  // An empty list of segments gives the root.
  Node* walk(const std::vector<std::string>& segments) {
    Node* cur = &root_;
    for (const auto& seg : segments) {
      if (!cur->table_like()) return nullptr;
      cur = cur->find(seg);
      if (!cur) return nullptr;
    }
    return cur;
  }

  // The reference is good until the tree changes; the ref must come from a view built since the
  // last change.
  KeyVal& pair_at(const Ref& ref) {
    KeyVal* kv = &doc_.sections[ref.section].body[ref.item].kv;
    for (size_t i : ref.inl) kv = &kv->value.entries[i];
    return *kv;
  }

  // The inline tables around a changed pair render from their entries from now on.
  void touch(const Ref& ref, bool holder_too) {
    // Takes the path {0, 2} as follows: the item's value is marked, then that of entry 0, and the
    // walk stops at entry 2, whose own value is marked only for holder_too. That is for a caller
    // that changed the entries inside the last pair's table.
    KeyVal* kv = &doc_.sections[ref.section].body[ref.item].kv;
    for (size_t i : ref.inl) {
      kv->value.edited = true;
      kv = &kv->value.entries[i];
    }
    if (holder_too) kv->value.edited = true;
  }

  std::optional<std::string> value_text(const Node* n) {
    // Tables spread over headers or dotted keys have no single pair to show, and neither have
    // rows. An inline table does, and comes back as its source text.
    if (n->kind != Node::Kind::Value && n->form != Node::Form::Inline) return std::nullopt;
    const Val& v = pair_at(n->ref).value;
    if (v.kind == Val::Kind::String) return decode_string(v.raw);
    return std::string(qv_base::trim(v.render()));
  }

  Node* child_for_put(Node* parent, const std::string& key) {
    // May return a value or rows as well as a table; put checks for that before it goes deeper.
    if (Node* c = parent->find(key)) return c;
    // The new node exists only in this view. Nothing is written to the document until insert needs
    // a place for the final key, so a chain of missing tables costs one header: a.b.c in an empty
    // file gives [a.b] with c below it.
    auto n = std::make_unique<Node>();
    switch (parent->form) {
      case Node::Form::Root:
      case Node::Form::Header:
      case Node::Form::Implicit:
        n->form = Node::Form::Implicit;
        n->path = parent->path;
        n->path.push_back(key);
        break;
      case Node::Form::Dotted:
        n->form = Node::Form::Dotted;
        n->home_inline = parent->home_inline;
        n->section = parent->section;
        n->ref = parent->ref;
        n->prefix = parent->prefix;
        n->prefix.push_back(key);
        break;
      case Node::Form::Inline:
        // Inside an inline table no header can be written, so a missing level becomes a dotted
        // key: putting b.c into a = { x = 1 } adds the entry b.c.
        n->form = Node::Form::Dotted;
        n->home_inline = true;
        n->ref = parent->ref;
        n->prefix = {key};
        break;
    }
    return parent->add(key, std::move(n));
  }

  // The last step of a put: a value keeps its place and decoration, a table goes, a new key is added.
  std::expected<void, std::string> set_in(Node* table, const std::string& key, const Value& value) {
    // Parsed before anything is marked or added, so a refused value leaves the document as it was.
    auto val = QV_TRY(syntax::parse_value(value.toml()));
    Node* c = table->find(key);
    if (c && (c->kind == Node::Kind::Value || c->form == Node::Form::Inline)) {
      // Only the value is replaced; the pair's key, spacing and trailing text stay.
      pair_at(c->ref).value = std::move(val);
      touch(c->ref, false);
      return {};
    }
    // Marked now but erased only by compact() after the insert, because the section and item
    // numbers in the view must still fit the tree while the new pair finds its place.
    if (c) mark_dead(c);
    insert(table, key, std::move(val));
    compact();
    return {};
  }

  void remove_key(Node* table, const std::string& key) {
    if (Node* c = table->find(key)) {
      mark_dead(c);
      compact();
    }
  }

  void remove_row(Node* rows, size_t row) {
    // Covers the row's subtables too, since add_section enters them in the group of the row they
    // belong to.
    for (size_t s : rows->groups[row]) doc_.sections[s].dead = true;
    compact();
  }

  // Rows keep the places their spans held in the file and take them in the new order.
  void move_row(Node* rows, size_t from, size_t to) {
    std::vector<size_t> order(rows->rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The position counts after the removal: with three rows, moving 0 to 2 turns 0, 1, 2 into 1,
    // 2 and then 1, 2, 0.
    const size_t moved = order[from];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), moved);

    std::vector<size_t> starts;
    std::set<size_t> in_rows;
    for (const auto& g : rows->groups) {
      starts.push_back(g.front());
      in_rows.insert(g.begin(), g.end());
    }
    std::vector<size_t> slot_order(starts.size());
    for (size_t i = 0; i < slot_order.size(); ++i) slot_order[i] = i;
    // Slots are taken in file order, which the loop below relies on as it passes each start once.
    std::sort(slot_order.begin(), slot_order.end(), [&](size_t a, size_t b) { return starts[a] < starts[b]; });

    std::vector<syntax::Section> out;
    size_t slot = 0;
    for (size_t i = 0; i < doc_.sections.size(); ++i) {
      // Sections of other tables that stand between the rows stay between the same slots.
      if (!in_rows.contains(i)) {
        out.push_back(std::move(doc_.sections[i]));
        continue;
      }
      // A slot receives the whole group of its new row at once. With sections 1 and 2 as row 0, an
      // unrelated 3 and section 4 as row 1, swapping the rows gives 0, 4, 3, 1, 2. The remaining
      // sections of a group are passed over here, as they were copied with their row.
      if (slot < slot_order.size() && starts[slot_order[slot]] == i) {
        for (size_t s : rows->groups[order[slot]]) out.push_back(doc_.sections[s]);
        ++slot;
      }
    }
    doc_.sections = std::move(out);
  }

 private:
  void build() {
    // Section 0 holds the pairs before the first header, so it feeds the root directly.
    root_.section = 0;
    add_body(&root_, 0);
    for (size_t s = 1; s < doc_.sections.size(); ++s) add_section(s);
  }

  void add_body(Node* table, size_t section) {
    const auto& body = doc_.sections[section].body;
    for (size_t i = 0; i < body.size(); ++i) {
      if (!body[i].is_kv) continue;
      // For a pair of the body the holder is the pair itself; it differs only for entries of
      // inline tables.
      Ref ref{section, i, {}};
      add_pair(table, body[i].kv, ref, false, ref);
    }
  }

  void add_pair(Node* table, const KeyVal& kv, const Ref& ref, bool in_inline, const Ref& holder) {
    Node* cur = table;
    for (size_t j = 0; j + 1 < kv.key.size(); ++j) {
      // Pairs such as a.x and a.y share the node of a, which keeps the prefix and home of the pair
      // that came first.
      Node* c = cur->find(kv.key[j]);
      if (!c) {
        auto n = std::make_unique<Node>();
        n->form = Node::Form::Dotted;
        n->home_inline = in_inline;
        n->section = ref.section;
        n->ref = holder;
        n->prefix.assign(kv.key.begin(), kv.key.begin() + static_cast<std::ptrdiff_t>(j + 1));
        c = cur->add(kv.key[j], std::move(n));
      }
      if (!c->table_like()) return;
      cur = c;
    }
    // The first pair with a name keeps it; a later one is left out of the view.
    if (kv.key.empty() || cur->find(kv.key.back())) return;
    auto n = std::make_unique<Node>();
    n->ref = ref;
    if (kv.value.kind == Val::Kind::Inline) {
      n->form = Node::Form::Inline;
      Node* t = cur->add(kv.key.back(), std::move(n));
      for (size_t i = 0; i < kv.value.entries.size(); ++i) {
        // Each entry is reached through its own path, but gets the pair that holds this table as
        // holder, because that is where append_to_inline adds new entries.
        Ref inner = ref;
        inner.inl.push_back(i);
        add_pair(t, kv.value.entries[i], inner, true, ref);
      }
    } else {
      n->kind = Node::Kind::Value;
      cur->add(kv.key.back(), std::move(n));
    }
  }

  void add_section(size_t s) {
    const auto& sec = doc_.sections[s];
    if (sec.path.empty()) return;
    Node* cur = &root_;
    for (size_t j = 0; j + 1 < sec.path.size(); ++j) {
      Node* c = cur->find(sec.path[j]);
      if (!c) {
        auto n = std::make_unique<Node>();
        n->form = Node::Form::Implicit;
        n->path.assign(sec.path.begin(), sec.path.begin() + static_cast<std::ptrdiff_t>(j + 1));
        c = cur->add(sec.path[j], std::move(n));
      }
      // A header below an array of tables belongs to its latest row: [a.b] after two [[a]] goes to
      // the second. The section joins that row's group, at each such level it passes.
      if (c->kind == Node::Kind::Rows) {
        c->groups.back().push_back(s);
        cur = c->rows.back().get();
      } else if (c->table_like()) {
        cur = c;
      } else {
        return;
      }
    }
    const std::string& last = sec.path.back();
    Node* c = cur->find(last);
    if (sec.array) {
      if (!c) {
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::Rows;
        n->path = sec.path;
        c = cur->add(last, std::move(n));
      }
      if (c->kind != Node::Kind::Rows) return;
      auto row = std::make_unique<Node>();
      row->form = Node::Form::Header;
      row->section = s;
      row->path = sec.path;
      row->parent = c;
      c->rows.push_back(std::move(row));
      c->groups.push_back({s});
      cur = c->rows.back().get();
    } else {
      if (!c) {
        auto n = std::make_unique<Node>();
        n->path = sec.path;
        c = cur->add(last, std::move(n));
      }
      if (!c->table_like()) return;
      // Also turns an implicit table into a written one: with [a.b] before [a], node a exists by
      // the time its header comes, and it keeps its child b.
      c->form = Node::Form::Header;
      c->section = s;
      cur = c;
    }
    add_body(cur, s);
  }

  void mark_dead(Node* n) {
    // An inline table lives in one pair, so marking that pair is enough and its entries need no
    // visit.
    if (n->kind == Node::Kind::Value || n->form == Node::Form::Inline) {
      pair_at(n->ref).dead = true;
      touch(n->ref, false);
      return;
    }
    if (n->kind == Node::Kind::Rows) {
      for (const auto& g : n->groups)
        for (size_t s : g) doc_.sections[s].dead = true;
      return;
    }
    // The walk goes on to the children, because subtables have sections of their own and the pairs
    // of a dotted table are spread over its home.
    if (n->form == Node::Form::Header) doc_.sections[n->section].dead = true;
    for (auto& [k, kid] : n->kids) mark_dead(kid.get());
  }

  // The text before position `item` of section `s` ends its line, so something can follow it.
  void end_line_before(size_t s, size_t item) {
    // Runs from section s back to section 0 until it meets text, since the sections in between may
    // be empty. Without the line end, adding b = 2 to a file that ends in "a = 1" would give "a =
    // 1b = 2".
    for (size_t sec = s + 1; sec-- > 0;) {
      auto& section = doc_.sections[sec];
      size_t i = sec == s ? item : section.body.size();
      while (i-- > 0) {
        auto& it = section.body[i];
        std::string& text = it.is_kv ? it.kv.trail : it.trivia;
        if (it.is_kv || !text.empty()) {
          if (text.empty() || text.back() != '\n') text += doc_.newline;
          return;
        }
      }
      // The header follows the prefix in the text, so it is looked at first when going backwards.
      for (std::string* text : {&section.header, &section.prefix}) {
        if (!text->empty()) {
          if (text->back() != '\n') *text += doc_.newline;
          return;
        }
      }
    }
  }

  KeyVal new_pair(std::vector<std::string> key, Val val, std::string lead) {
    KeyVal kv;
    kv.lead = std::move(lead);
    kv.key_raw = syntax::render_keys(key);
    kv.key = std::move(key);
    kv.eq = " = ";
    kv.value = std::move(val);
    // Ends the line, as a pair in a section's body needs; append_to_inline sets its own trail
    // instead.
    kv.trail = doc_.newline;
    return kv;
  }

  void append_to_section(size_t s, std::vector<std::string> key, Val val) {
    auto& body = doc_.sections[s].body;
    std::string lead;
    // The new pair takes the lead of the section's last pair, so it is indented like its
    // neighbour.
    for (auto it = body.rbegin(); it != body.rend(); ++it)
      if (it->is_kv) {
        lead = it->kv.lead;
        break;
      }
    end_line_before(s, body.size());
    syntax::Item item;
    item.is_kv = true;
    item.kv = new_pair(std::move(key), std::move(val), std::move(lead));
    body.push_back(std::move(item));
  }

  void append_to_inline(const Ref& holder, std::vector<std::string> key, Val val) {
    Val& table = pair_at(holder).value;
    KeyVal kv = new_pair(std::move(key), std::move(val), " ");
    if (table.entries.empty()) {
      kv.trail = " ";
    } else {
      // The new last entry takes over the text before the closing brace: { a = 1 } becomes { a =
      // 1, b = 2 }, with the blank still in front of the brace.
      kv.trail = std::move(table.entries.back().trail);
      table.entries.back().trail.clear();
    }
    table.entries.push_back(std::move(kv));
    // The holder's own value has changed here, so it must render from its entries, as must the
    // tables around it.
    touch(holder, true);
  }

  // Lowest and highest section of the node and everything below it, or SIZE_MAX and 0 when it has
  // none.
  std::pair<size_t, size_t> section_range(const Node* n) const {
    size_t lo = SIZE_MAX, hi = 0;
    auto take = [&](size_t s) {
      // Section 0 has no header and must stay first, so it does not count as a place.
      if (s == 0) return;
      lo = std::min(lo, s);
      hi = std::max(hi, s);
    };
    if (n->form == Node::Form::Header) take(n->section);
    for (const auto& g : n->groups)
      for (size_t s : g) take(s);
    for (const auto& [k, kid] : n->kids) {
      auto [l, h] = section_range(kid.get());
      if (l != SIZE_MAX) {
        take(l);
        take(h);
      }
    }
    return {lo, hi};
  }

  // A new header goes before the first header of its own subtree, else after its parent's.
  size_t header_place(const Node* n) const {
    // With only [a.b] in the file, [a] goes directly before it. With [a] there and a new table
    // a.c, the second step finds a and puts [a.c] after the last section under it.
    if (auto [lo, hi] = section_range(n); lo != SIZE_MAX) return lo;
    for (const Node* p = n->parent; p && p->form != Node::Form::Root; p = p->parent) {
      if (auto [lo, hi] = section_range(p); lo != SIZE_MAX) return hi + 1;
    }
    return doc_.sections.size();
  }

  void insert(Node* table, const std::string& key, Val val) {
    switch (table->form) {
      case Node::Form::Root:
      case Node::Form::Header:
        append_to_section(table->section, {key}, std::move(val));
        return;
      case Node::Form::Implicit: {
        const size_t at = header_place(table);
        syntax::Section sec;
        sec.path = table->path;
        sec.header = "[" + syntax::render_keys(table->path) + "]" + doc_.newline;
        // The place is at least 1, because section 0 is left out of the ranges, so there is a
        // section before it.
        end_line_before(at - 1, doc_.sections[at - 1].body.size());
        // Sets the header off with an empty line, except in a document that has no text yet.
        if (!doc_.render().empty()) sec.prefix = doc_.newline;
        doc_.sections.insert(doc_.sections.begin() + static_cast<std::ptrdiff_t>(at), std::move(sec));
        append_to_section(at, {key}, std::move(val));
        return;
      }
      case Node::Form::Inline:
        append_to_inline(table->ref, {key}, std::move(val));
        return;
      case Node::Form::Dotted: {
        std::vector<std::string> full = table->prefix;
        full.push_back(key);
        if (table->home_inline) {
          append_to_inline(table->ref, std::move(full), std::move(val));
          return;
        }
        // Beside the pairs that already spell this dotted table, when there are any.
        auto& body = doc_.sections[table->section].body;
        size_t at = body.size();
        std::string lead;
        for (size_t i = 0; i < body.size(); ++i) {
          const auto& it = body[i];
          // Pairs marked dead do not count, or the new one would be placed beside text about to
          // go. The key must be longer than the prefix, which leaves a pair inside the table.
          if (it.is_kv && !it.kv.dead && it.kv.key.size() > table->prefix.size() &&
              std::equal(table->prefix.begin(), table->prefix.end(), it.kv.key.begin())) {
            // The last match wins: adding a.z to a.x, a.y, b puts it at 2, between a.y and b.
            at = i + 1;
            lead = it.kv.lead;
          }
        }
        // Nothing matched, or the match is the last item. Both append, which also takes care of a
        // missing line end.
        if (at == body.size()) {
          append_to_section(table->section, std::move(full), std::move(val));
          return;
        }
        syntax::Item item;
        item.is_kv = true;
        item.kv = new_pair(std::move(full), std::move(val), std::move(lead));
        body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
        return;
      }
    }
  }

  static void compact_value(Val& v) {
    if (v.kind != Val::Kind::Inline) return;
    for (auto& e : v.entries) compact_value(e.value);
    // Also returns for a table without entries, so back() below has one to read.
    if (std::none_of(v.entries.begin(), v.entries.end(), [](const KeyVal& e) { return e.dead; })) return;
    std::string last_trail = v.entries.back().trail;
    std::erase_if(v.entries, [](const KeyVal& e) { return e.dead; });
    // Keeps the text before the closing brace when the last entry goes: { a = 1, b = 2 } without b
    // becomes { a = 1 }.
    if (!v.entries.empty()) v.entries.back().trail = last_trail;
    v.inner.clear();
    v.edited = true;
  }

  // Shifts sections and items, so it comes last in an operation: the refs in the view no longer
  // fit afterwards.
  void compact() {
    std::erase_if(doc_.sections, [](const syntax::Section& s) { return s.dead; });
    for (auto& s : doc_.sections) {
      std::erase_if(s.body, [](const syntax::Item& it) { return it.is_kv && it.kv.dead; });
      for (auto& it : s.body)
        if (it.is_kv) compact_value(it.kv.value);
    }
  }

  Document& doc_;
  Node root_;
};

struct Split {
  std::optional<std::vector<std::string>> parent;  // none: the top-level table
  std::string parent_text;
  std::string key;
};

Split split_last(std::string_view path) {
  // "a.b.c" gives the parent {a, b} and the key c; "c" and ".c" both give the top-level key c.
  // Quotes mean nothing here, so a key that contains a dot cannot be addressed.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {std::nullopt, "", std::string(dot == 0 ? path.substr(1) : path)};
  }
  const std::string parent(path.substr(0, dot));
  return {qv_base::split(parent, '.'), parent, std::string(path.substr(dot + 1))};
}

// The row is checked as well, so callers may index rows and groups with it directly.
Node* rows_at(Editor& ed, std::string_view path, size_t row) {
  Node* n = ed.walk(qv_base::split(path, '.'));
  if (!n || n->kind != Node::Kind::Rows || row >= n->rows.size()) return nullptr;
  return n;
}

}  // namespace

Recipe::Recipe(std::unique_ptr<Doc> doc, fs::path path) : doc_(std::move(doc)), path_(std::move(path)) {}
Recipe::Recipe(Recipe&&) noexcept = default;
Recipe& Recipe::operator=(Recipe&&) noexcept = default;
// Defaulted here and not in the header, since destroying the pointer needs the complete Doc.
Recipe::~Recipe() = default;

EditResult<Recipe> Recipe::open(const fs::path& path) {
  auto text = qv_config::record::read_utf8_file(path);
  if (!text) return std::unexpected(EditError(edit_err::Read{path, text.error()}));
  auto doc = load(*text);
  if (!doc) return std::unexpected(EditError(edit_err::Parse{path, doc.error()}));
  return Recipe(std::make_unique<Doc>(Doc{std::move(*doc)}), path);
}

EditResult<Recipe> Recipe::from_text(std::string_view text) {
  auto doc = load(text);
  if (!doc) return std::unexpected(EditError(edit_err::Parse{fs::path(), doc.error()}));
  return Recipe(std::make_unique<Doc>(Doc{std::move(*doc)}), fs::path());
}

std::string Recipe::text() const { return doc_->doc.render(); }

EditResult<void> Recipe::save() const {
  fs::path tmp = path_;
  // game.toml gives game.toml.tmp in the same folder, which keeps the rename within one file
  // system.
  if (!tmp.empty()) tmp.replace_extension("toml.tmp");
  if (auto ok = write_synced(tmp, text()); !ok) return std::unexpected(EditError(edit_err::Write{tmp, ok.error()}));
  // A bare file name has no parent path; its folder is the current one.
  const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  if (auto moved = qv_base::owned::rename(tmp, path_, folder); !moved)
    return std::unexpected(EditError(edit_err::Write{path_, moved.error()}));
  return {};
}

std::optional<std::string> Recipe::get(std::string_view path) const {
  // The editor takes a mutable document even here, which the pointer allows in a const method; the
  // reading calls build the view and change nothing.
  Editor ed(doc_->doc);
  Node* n = ed.walk(qv_base::split(path, '.'));
  return n ? ed.value_text(n) : std::nullopt;
}

std::vector<std::string> Recipe::list(std::string_view path) const {
  Editor ed(doc_->doc);
  Node* n = ed.walk(qv_base::split(path, '.'));
  if (!n || n->kind != Node::Kind::Value) return {};
  const Val& v = ed.pair_at(n->ref).value;
  return v.kind == Val::Kind::Array ? decode_strings(v.raw) : std::vector<std::string>{};
}

size_t Recipe::rows(std::string_view path) const {
  Editor ed(doc_->doc);
  Node* n = ed.walk(qv_base::split(path, '.'));
  // A missing path and one that is not an array of tables both count as 0 rows.
  return n && n->kind == Node::Kind::Rows ? n->rows.size() : 0;
}

std::optional<std::string> Recipe::row_get(std::string_view path, size_t row, std::string_view key) const {
  Editor ed(doc_->doc);
  Node* n = rows_at(ed, path, row);
  if (!n) return std::nullopt;
  Node* v = n->rows[row]->find(key);
  return v ? ed.value_text(v) : std::nullopt;
}

EditResult<void> Recipe::put(std::string_view path, const Value& value) {
  Editor ed(doc_->doc);
  const Split sp = split_last(path);
  Node* cur = &ed.root();
  if (sp.parent) {
    for (const auto& seg : *sp.parent) {
      if (!cur->table_like()) return std::unexpected(EditError(edit_err::NotTable{std::string(path), seg}));
      // Creates missing levels in the view only, so a path that fails on a later segment leaves
      // the document unchanged.
      cur = ed.child_for_put(cur, seg);
    }
    if (!cur->table_like()) return std::unexpected(EditError(edit_err::NotTable{std::string(path), sp.parent_text}));
  }
  if (auto ok = ed.set_in(cur, sp.key, value); !ok) {
    return std::unexpected(EditError(edit_err::NotTable{std::string(path), sp.key}));
  }
  return {};
}

void Recipe::clear(std::string_view path) {
  Editor ed(doc_->doc);
  const Split sp = split_last(path);
  Node* parent = sp.parent ? ed.walk(*sp.parent) : &ed.root();
  // A missing path is no error: there is nothing to clear.
  if (parent && parent->table_like()) ed.remove_key(parent, sp.key);
}

EditResult<void> Recipe::row_put(std::string_view path, size_t row, std::string_view key, const Value& value) {
  Editor ed(doc_->doc);
  Node* n = rows_at(ed, path, row);
  if (!n) {
    const std::string index = std::to_string(row);
    return std::unexpected(EditError(edit_err::NotTable{std::string(path) + "[" + index + "]", index}));
  }
  if (auto ok = ed.set_in(n->rows[row].get(), std::string(key), value); !ok) {
    return std::unexpected(EditError(edit_err::NotTable{std::string(path), std::string(key)}));
  }
  return {};
}

void Recipe::row_clear(std::string_view path, size_t row, std::string_view key) {
  Editor ed(doc_->doc);
  if (Node* n = rows_at(ed, path, row)) ed.remove_key(n->rows[row].get(), std::string(key));
}

void Recipe::row_remove(std::string_view path, size_t row) {
  Editor ed(doc_->doc);
  if (Node* n = rows_at(ed, path, row)) ed.remove_row(n, row);
}

void Recipe::row_move(std::string_view path, size_t from, size_t to) {
  if (from == to) return;
  Editor ed(doc_->doc);
  // The larger of the two is in range only if both are, so one lookup checks them.
  Node* n = rows_at(ed, path, std::max(from, to));
  if (n) ed.move_row(n, from, to);
}

}  // namespace qv_config::edit
