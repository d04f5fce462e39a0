/*
 * Parses the installer's command line into a Cli and prints its help. One table of options drives
 * both: parse_cli finds the entry for each argument, works out its value from the entry's arity
 * and lets the entry's setter check and store it, while help_screen prints the same entries in
 * table order. Parsing stops at the first problem, and requests for help or the version leave by
 * the same error path, with CliParseError::exit choosing the stream. Nothing here exits unless
 * that method is called.
 */
#include "qv_installer/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "qv_base/text.h"

namespace qv_installer {
namespace {

// How an option takes its value. Flag refuses one, One demands one, and Optional falls back to
// missing_value when none follows. List demands one as well, but it alone may be repeated.
enum class Arity { Flag, One, Optional, List };

struct OptionDef {
  std::string_view name;        // long name without "--"; also the parser id with '-' → '_'
  std::string_view value_name;  // empty for flags
  Arity arity;
  std::string_view missing_value;  // Optional: the value a bare option holds
  // Printed only: the parser never applies it. The value that really holds when the option is
  // absent is the one the Cli starts with, so the two must be changed together.
  std::string_view default_text;   // shown on the help screens
  std::string_view help;
  std::string_view long_extra;  // further paragraphs of the long help (empty: none)
  // The error text is appended directly after the option's closing quote, so it has to bring its
  // own separator, such as ": " or a line break. An empty optional means that the value was
  // stored.
  std::function<std::optional<std::string>(Cli&, const std::string&)> set;  // returns an error text
};

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty string gives one empty piece.
// Whoever uses the list has to deal with them.
std::vector<std::string> split_commas(const std::string& v) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = v.find(',', start);
    // For the last piece pos is npos, so the length is far too large and substr cuts it at the end
    // of the string.
    out.push_back(v.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

// These four helpers build setters for the table. Each captures a pointer to a Cli member by
// value, so the setter stays usable after the helper returns and can fill whichever Cli it is
// given. A flag ignores its value argument, as parse_cli has already refused one that was typed.
auto flag(bool Cli::*field) {
  return [field](Cli& c, const std::string&) -> std::optional<std::string> {
    c.*field = true;
    return std::nullopt;
  };
}
// An empty value is stored as an empty string, which differs from an option that was not given,
// where the field is left as it was.
auto text(std::optional<std::string> Cli::*field) {
  return [field](Cli& c, const std::string& v) -> std::optional<std::string> {
    c.*field = v;
    return std::nullopt;
  };
}
constexpr std::string_view kEmptyPath = ": an empty path names no file or folder";

// The empty value is refused here, so "--pack=" fails during parsing instead of passing as a path
// that was set.
auto path(std::optional<std::filesystem::path> Cli::*field) {
  return [field](Cli& c, const std::string& v) -> std::optional<std::string> {
    if (v.empty()) return std::string(kEmptyPath);
    c.*field = std::filesystem::path(v);
    return std::nullopt;
  };
}
// Appends instead of replacing, so "--modules=a --modules b,c" collects a, b and c in the order
// typed.
auto list(std::vector<std::string> Cli::*field) {
  return [field](Cli& c, const std::string& v) -> std::optional<std::string> {
    for (auto& piece : split_commas(v)) (c.*field).push_back(std::move(piece));
    return std::nullopt;
  };
}

// Built on the first call and kept until the program ends, so the pointers from find_option and
// the names held in parse_cli's set stay valid. The order of the entries is the order on the help
// screens. A new option needs an entry here and a Cli field to store into; the parser and the help
// need no change unless it has special rules.
const std::vector<OptionDef>& options() {
  static const std::vector<OptionDef> defs = {
      {"pack", "PACK", Arity::One, "", "", "Path to the .run package (supplied by self-extract bash header)", "",
       path(&Cli::pack)},
      {"installdir", "INSTALLDIR", Arity::One, "", "~/Games", "Where to install the game", "",
       [](Cli& c, const std::string& v) -> std::optional<std::string> {
         // The second field records that the folder was typed, so a typed value equal to the
         // default can still be told from no value at all.
         if (v.empty()) return std::string(kEmptyPath);
         c.installdir = v;
         c.installdir_given = true;
         return std::nullopt;
       }},
      {"lang", "LANG", Arity::One, "", "ru", "Language for plugin messages (ru or en)", "",
       [](Cli& c, const std::string& v) -> std::optional<std::string> {
         // Stored as typed; a language other than the two in the help is not refused at this
         // point.
         c.lang = v;
         return std::nullopt;
       }},
      {"dry-run", "", Arity::Flag, "", "", "Compute the install plan and print/emit it without installing", "",
       flag(&Cli::dry_run)},
      {"modules", "MODULES", Arity::List, "", "",
       "Comma-separated module IDs to install (only these + their `requires` via the resolver). Mutually exclusive "
       "with `--skip-modules`. Empty list is rejected",
       "", list(&Cli::modules)},
      {"skip-modules", "SKIP_MODULES", Arity::List, "", "",
       "Comma-separated module IDs to skip from the default-selected set. Mutually exclusive with `--modules`. "
       "Cannot skip a required module (basegame, or `requires` of another active module)",
       "", list(&Cli::skip_modules)},
      {"events", "", Arity::Flag, "", "",
       "Also print install progress as `@qv …` event lines (`qv_selfextract::progress`): stage, unpacked bytes, the "
       "start of each chunk with its size. The Deck panel and the launcher read them instead of fishing percentages "
       "out of human-facing phrases that change from edit to edit. The usual lines stay: the log must remain "
       "readable by eye",
       "", flag(&Cli::events)},
      {"output-toml", "PATH", Arity::Optional, "-", "",
       "Emit structured TOML output. Without a value, writes to stdout. With a path, writes the document atomically "
       "to that path. In TOML mode, no human-readable output appears on the chosen sink; errors become Error TOML "
       "on the same sink",
       "", text(&Cli::output_toml)},
      {"gui", "GUI", Arity::Optional, "auto", "",
       "Open the graphical wizard instead of installing from the CLI. Optional value overrides detection: `auto` "
       "(default), `gamepad`, `mouse`, or `keys` for the input probe",
       "",
       [](Cli& c, const std::string& v) -> std::optional<std::string> {
         // The list in the error is written by hand, and so is the one in the short help. A new
         // mode must be added to both, besides gui_mode_text, gui_mode_from_text and the long
         // help.
         auto m = gui_mode_from_text(v);
         if (!m) return std::string("\n  [possible values: auto, gamepad, mouse, keys]");
         c.gui = *m;
         return std::nullopt;
       }},
      {"fullscreen", "", Arity::Flag, "", "",
       "Open the wizard fullscreen. The Deck's own layout assumes the whole 1280×800 panel; in desktop mode a "
       "titlebar and panel otherwise eat the bottom bar",
       "", flag(&Cli::fullscreen)},
      {"demo-blocks", "", Arity::Flag, "", "", "Show one of every block instead of the wizard's own pages",
       "Diagnostic, like `--gui keys`: it installs nothing and leads nowhere. Until this existed the only way to see "
       "a block was to read its source.",
       flag(&Cli::demo_blocks)},
      {"page", "ID", Arity::One, "", "", "Open the wizard on a named page instead of the language screen",
       "Diagnostic, and the same reasoning as `--demo-blocks`: Wayland gives no way to inject a keypress, so a "
       "screen that can only be reached by pressing through the ones before it cannot be reached remotely at all. "
       "Ids come from `pages::BUILT_IN_ORDER`, plus `install` for the install screen, which is not a page.",
       text(&Cli::page)},
      {"demo-install", "", Arity::Flag, "", "", "Use a scripted install that unpacks nothing",
       "Says what the work is, not where to start: pair it with `--page=install` to land on the install screen, or "
       "leave it alone to walk the whole wizard from the language question with a fake install waiting at the end. "
       "Separating the two is what makes a full walkthrough possible on hardware that cannot be typed into.\n\n"
       "The script runs fast, crawls, then stalls outright — the state the burn front exists to make visible.",
       flag(&Cli::demo_install)},
      {"demo-fail", "", Arity::Flag, "", "", "End the scripted install with an error instead of a success", "",
       flag(&Cli::demo_fail)},
      {"skip-verify", "", Arity::Flag, "", "",
       "Install without checking the payload's chunks against the sha256 digests the packer recorded for them",
       "Verification is on by default because the digests exist to be checked and the user who needs the check is "
       "the one who does not know to ask for it. The flag is for the case the default cannot serve: re-installing a "
       "package that was verified minutes ago should not re-hash 30 GB.",
       flag(&Cli::skip_verify)},
      {"verify-all", "", Arity::Flag, "", "",
       "Check every chunk *before* unpacking any of it, rather than from the read the unpack already makes",
       "This is what the wizard's \"Check files before installing\" box asks for. It buys one thing: nothing "
       "unverified is ever written to disk. It pays a second physical read of the whole payload for it — minutes on "
       "a memory card — which is why it is a choice and not the default.",
       flag(&Cli::verify_all)},
      {"skip-installed", "SKIP_INSTALLED", Arity::List, "", "",
       "Modules an earlier install of this same version already wrote, and which this run must not write again",
       "The wizard fills this after asking; on the command line it is a power user's flag. Named rather than "
       "inferred: skipping 20 GB because a folder looks right is a decision, not a guess.",
       list(&Cli::skip_installed)},
      {"update", "", Arity::Flag, "", "",
       "Update an installed game: modules that have not changed are not downloaded or unpacked again",
       "A re-release without a version bump — a repacked head, an added translation — used to mean a full "
       "reinstall: a hundred gigabytes for one megabyte. Here the installer reads the installed game's sidecar and "
       "decides what to skip: the sidecar knows each module's chunks (their names are content hashes); same set, "
       "same module. Installs before 2026-10-08 did not record chunks — then a module is unchanged if all its files "
       "are in place.",
       flag(&Cli::update)},
      {"ask", "ASK", Arity::One, "", "", "Open one of the wizard's questions straight away",
       "Diagnostic, and the same reasoning as `--page`: Wayland gives no way to inject a keypress, so a layer that "
       "can only be reached by pressing something cannot be reached remotely at all — and a question nobody can "
       "look at is a question nobody can judge.\n\n`quit` · `stop` · `folder`.",
       text(&Cli::ask)},
      {"depots", "DEPOTS", Arity::List, "", "",
       "Dependencies allowed to be installed: `DirectX/Jun2010` and the like, comma-separated",
       "The wizard fills this from the ticks on the \"Ready\" screen; on the command line it is a list typed by "
       "hand. Empty installs nothing: the system outside the game folder is not touched without asking. `all` means "
       "everything that sits beside the game: that is how the launcher calls it on Windows.",
       list(&Cli::depots)},
      {"close-steam", "", Arity::Flag, "", "",
       "Let the installer close Steam before installing and start it again afterwards",
       "Shortcuts written into a running client are lost: Steam holds `shortcuts.vdf` in memory and writes its own "
       "copy over ours when it exits. So an install with Steam up either has this permission or refuses. In the "
       "wizard this is the checkbox on the summary screen; without it the Install button does not light.",
       flag(&Cli::close_steam)},
      {"fetch-url", "FETCH_URL", Arity::One, "", "", "Streaming: where to fetch chunks that are not on disk from",
       "The launcher puts only the module manifests beside the head — they are small — and the chunks arrive one by "
       "one as the installer reaches them, deleted right after unpacking. Without this the whole game has to be "
       "downloaded first, and it sits on disk twice: downloaded and unpacked.",
       text(&Cli::fetch_url)},
      {"fetch-path", "FETCH_PATH", Arity::One, "", "",
       "The game's folder on the file server: `public/Northern Lights 12GB`", "", text(&Cli::fetch_path)},
      {"fetch-style", "FETCH_STYLE", Arity::One, "", "sftpgo",
       "What is on the other end: `sftpgo` (the file server, default) or `catalog` (the catalogue serves files with "
       "our key)",
       "",
       [](Cli& c, const std::string& v) -> std::optional<std::string> {
         // Any text is accepted here, the two names in the help being no more than documentation
         // to the parser.
         c.fetch_style = v;
         return std::nullopt;
       }},
      {"fetch-token", "FETCH_TOKEN", Arity::One, "", "",
       "Access token for the file server. The password is not passed here: it is exchanged for a token where it "
       "already lives",
       "",
       [](Cli& c, const std::string& v) -> std::optional<std::string> {
         // It travels in a request header, where a line break would start headers of the giver's choosing.
         if (std::any_of(v.begin(), v.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }))
           return std::string(": it holds control characters, which no token has");
         // The test above reads each byte as unsigned, so bytes from 0x80 up do not turn negative
         // and pass as ordinary characters.
         c.fetch_token = v;
         return std::nullopt;
       }},
      {"fetch-head", "FETCH_HEAD", Arity::One, "", "",
       "Fetch the package head (`<name>.run`) and the module manifests from the file server instead of expecting "
       "them on disk. Needs `--fetch-url`, `--fetch-path` and a login (`--fetch-user` + `QV_FETCH_PASS`) or "
       "`--fetch-token`. The head goes into `--cache`, and from there it works like `--pack`: chunks arrive as needed",
       "This is how the desktop launcher and the handheld plugin call the installer: their own login is enough for "
       "them, and dealing with the file server is the installer's job.",
       text(&Cli::fetch_head)},
      {"cache", "CACHE", Arity::One, "", "",
       "Where `--fetch-head` puts the head and manifests. Defaults to `<data>/quorvex/cache/<game folder>`", "",
       path(&Cli::cache)},
      {"fetch-user", "FETCH_USER", Arity::One, "", "",
       "File-server login — to get a new token when the old one expires mid-install. The password does not go "
       "here: it comes in the `QV_FETCH_PASS` variable, because anyone looking at the process list can see the "
       "command line",
       "", text(&Cli::fetch_user)},
      {"fetch-streams", "FETCH_STREAMS", Arity::One, "", "1",
       "Connections one big chunk may use at once (1 = one, as before). Some providers cap each connection; several "
       "ranges at once add up",
       "",
       [](Cli& c, const std::string& v) -> std::optional<std::string> {
         // The whole value must be digits. "4" is stored, "4x" stops at the x and is refused, and
         // so are "-1" and "+4", because from_chars takes no sign for an unsigned type. Empty
         // input and overflow are tested first only to get a message of their own.
         size_t n = 0;
         auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
         if (v.empty()) return std::string(": cannot parse integer from empty string");
         if (ec == std::errc::result_out_of_range) return std::string(": number too large to fit in target type");
         if (ec != std::errc() || p != v.data() + v.size()) return std::string(": invalid digit found in string");
         c.fetch_streams = n;
         return std::nullopt;
       }},
  };
  return defs;
}

// The spelling used both in the help and in error messages: "--update", "--gui [<GUI>]" or "--pack
// <PACK>", where the square brackets say that the value may be left out.
std::string display_name(const OptionDef& d) {
  std::string s = "--" + std::string(d.name);
  if (d.arity == Arity::Flag) return s;
  if (d.arity == Arity::Optional) return s + " [<" + std::string(d.value_name) + ">]";
  return s + " <" + std::string(d.value_name) + ">";
}

constexpr std::string_view kUsage = "Usage: qv-installer [OPTIONS]";

// Gives every usage fault the same frame. The text passed in carries neither the "error: " prefix
// nor a final line break, as both are added here.
CliParseError usage_error(const std::string& what) {
  return {CliParseError::Kind::Usage,
          "error: " + what + "\n\n" + std::string(kUsage) + "\n\nFor more information, try '--help'.\n"};
}

// Wraps one paragraph at 100 columns under a 10-blank indent (widths in characters).
std::string wrap(std::string_view text, size_t kIndent = 10) {
  // The limit includes the indent, so with an indent of 10 a line holds up to 90 characters of
  // text.
  constexpr size_t kWidth = 100;
  std::string out, line;
  size_t line_chars = 0;
  auto flush = [&] {
    out += std::string(kIndent, ' ') + line + "\n";
    line.clear();
    line_chars = 0;
  };
  // Uses <= so that an empty text or one that ends in a blank still gets a last, empty word. The
  // loop ends at the word with no blank after it.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    std::string_view word = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Counted in code points, because a dash or an ellipsis takes three bytes but one column.
    size_t chars = qv_base::utf8_to_u32(word).size();
    // The 1 is the blank before the word. With an indent of 10 and 80 characters on the line, a
    // word of 9 just fits (10 + 80 + 1 + 9 = 100) and one of 10 starts a new line. A word wider
    // than the whole line is not broken; it stands alone and sticks out.
    if (line_chars > 0 && kIndent + line_chars + 1 + chars > kWidth) flush();
    if (line_chars > 0) line += ' ', ++line_chars;
    line.append(word);
    line_chars += chars;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!line.empty()) flush();
  return out;
}

// Each paragraph (split at "\n") wrapped on its own; empty lines kept.
std::string wrap_paragraphs(std::string_view text) {
  std::string out;
  // An empty paragraph has to be handled here, since wrap returns nothing at all for empty text
  // and the blank line would vanish. "a\n\nb" gives a line, a blank line and another line.
  for (const auto& para : qv_base::split(text, '\n')) out += para.empty() ? std::string("\n") : wrap(para);
  return out;
}

// Both screens come from the same table. The long form adds the further paragraphs, a described
// list of the gui modes and a blank line after each option; the short form puts the modes and the
// default on the end of the help text.
std::string help_screen(bool long_form) {
  std::string out;
  if (long_form) {
    out += "qv-installer CLI surface.\n\n" +
           wrap(
               "`--modules` and `--skip-modules` are mutually exclusive (an `ArgGroup` with `multiple(false)`: the "
               "parser allows one member of the group at most). `--dry-run` is compatible with both "
               "`--output-toml` and human output.",
               0) +
           "\n";
  } else {
    out += "QuorVex game installer\n\n";
  }
  out += std::string(kUsage) + "\n\nOptions:\n";
  for (const auto& d : options()) {
    std::string head = "      " + display_name(d);
    std::string text(d.help);
    // The full stop is added here because the help texts in the table end without one. An entry
    // with long_extra whose help already ended in a stop would show two.
    if (long_form && !d.long_extra.empty()) text += ".\n\n" + std::string(d.long_extra);
    if (d.name == "gui" && long_form) {
      text += "\n\nPossible values:";
      for (GuiMode m : {GuiMode::Auto, GuiMode::Gamepad, GuiMode::Mouse, GuiMode::Keys}) {
        // Indexed by the enum's number, so the texts must stand in the order of GuiMode's values
        // and a new mode needs its own text here.
        static const char* helps[] = {
            "Detect the device and the session and pick for the user. The right default: hardware identity is "
            "knowable, so asking would be a question with a known answer",
            "Deck / Steam Machine: full-screen questions, button glyphs", "Desktop window: popups, radio rows, hover",
            "Diagnostic: name every key as it arrives, close nothing"};
        text += "\n- " + std::string(gui_mode_text(m)) + ": " + helps[static_cast<int>(m)];
      }
    } else if (d.name == "gui") {
      text += " [possible values: auto, gamepad, mouse, keys]";
    }
    // Comes after the extra paragraphs and the modes, so the default closes the entry in both
    // forms.
    if (!d.default_text.empty())
      text += (long_form ? "\n\n[default: " : " [default: ") + std::string(d.default_text) + "]";
    out += head + "\n" + wrap_paragraphs(text);
    if (long_form) out += "\n";
  }
  // Written out by hand, since help and version have no table entry: parse_cli answers them before
  // it looks an option up.
  out +=
      long_form
          ? "  -h, --help\n          Print help (see a summary with '-h')\n\n  -V, --version\n          Print version\n"
          : "  -h, --help\n          Print help (see more with '--help')\n  -V, --version\n          Print version\n";
  return out;
}

// Takes the name without its dashes and wants an exact match, so shortened names such as "--mod"
// are unknown. Null means that there is no such option.
const OptionDef* find_option(std::string_view name) {
  for (const auto& d : options())
    if (d.name == name) return &d;
  return nullptr;
}

// Lets "-5" be taken as a value and not as an option. Only the first two characters count, so
// "-5x" passes as well and is left for the option's setter to judge.
bool looks_like_negative_number(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && s[1] >= '0' && s[1] <= '9';
}

}  // namespace

std::string_view gui_mode_text(GuiMode m) {
  switch (m) {
    case GuiMode::Auto:
      return "auto";
    case GuiMode::Gamepad:
      return "gamepad";
    case GuiMode::Mouse:
      return "mouse";
    case GuiMode::Keys:
      return "keys";
  }
  // Reached only by a value outside the enumerators.
  return "auto";
}

// Compares with the texts of gui_mode_text, so the two directions cannot drift apart. Case
// matters: "Auto" gives no mode.
std::optional<GuiMode> gui_mode_from_text(std::string_view s) {
  for (GuiMode m : {GuiMode::Auto, GuiMode::Gamepad, GuiMode::Mouse, GuiMode::Keys})
    if (gui_mode_text(m) == s) return m;
  return std::nullopt;
}

std::string short_help() { return help_screen(false); }
std::string long_help() { return help_screen(true); }

// Does not return. Requested output goes to stdout, where it can be piped, and usage faults go to
// stderr. std::exit does not unwind the stack, so destructors of the callers' local objects do not
// run.
void CliParseError::exit() const {
  std::FILE* out = kind == Kind::Usage ? stderr : stdout;
  std::fputs(message.c_str(), out);
  std::fflush(out);
  std::exit(exit_code());
}

// Lets code outside the table report a bad value in the parser's own wording. `option` is the long
// name without dashes, and a name missing from the table is still printed with them. Unlike a
// setter's error text, `why` must not start with a colon, as it is added here. The value is echoed
// as it stands.
CliParseError invalid_value(std::string_view option, const std::string& value, const std::string& why) {
  const OptionDef* d = find_option(option);
  const std::string name = d ? display_name(*d) : "--" + std::string(option);
  return usage_error("invalid value '" + value + "' for '" + name + "': " + why);
}

// Expects the arguments without the program's name, because any word that belongs to no option is
// an error. On failure the half-filled Cli is dropped and only the error is returned.
std::expected<Cli, CliParseError> parse_cli(const std::vector<std::string>& args) {
  Cli cli;
  // Holds views of the names in the static table, not of the typed text, which is gone at the end
  // of each round.
  std::set<std::string_view> seen;
  bool end_of_options = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The installer takes no positional arguments, so an empty argument, a lone "-" and anything
    // after "--" are all refused. "--" itself is valid only as long as nothing follows it.
    if (end_of_options || arg.size() < 2 || arg[0] != '-') {
      return std::unexpected(usage_error("unexpected argument '" + arg + "' found"));
    }
    if (arg == "--") {
      end_of_options = true;
      continue;
    }
    // Answered as soon as it is reached, so later arguments are not checked, while a fault before
    // it is reported first. "--pack --help" also fails, because pack finds no value.
    if (arg == "-h") return std::unexpected(CliParseError{CliParseError::Kind::Help, short_help()});
    if (arg == "--help") return std::unexpected(CliParseError{CliParseError::Kind::Help, long_help()});
    if (arg == "-V" || arg == "--version")
      return std::unexpected(
          CliParseError{CliParseError::Kind::Version, std::string(kProgramName) + " " + std::string(kVersion) + "\n"});
    if (arg[1] != '-') return std::unexpected(usage_error("unexpected argument '" + arg + "' found"));

    std::string body = arg.substr(2);
    std::optional<std::string> joined;
    // Split at the first equals sign only, so "--fetch-url=a=b" keeps "a=b" as its value. With
    // "--pack=" the value is present but empty, which is not the same as missing.
    if (auto eq = body.find('='); eq != std::string::npos) {
      joined = body.substr(eq + 1);
      body.resize(eq);
    }
    const OptionDef* d = find_option(body);
    if (!d) return std::unexpected(usage_error("unexpected argument '--" + body + "' found"));
    // A second value would silently replace the first, so it is refused; lists add up and may be
    // repeated.
    if (d->arity != Arity::List && seen.count(d->name)) {
      return std::unexpected(usage_error("the argument '" + display_name(*d) + "' cannot be used multiple times"));
    }
    seen.insert(d->name);

    std::string value;
    switch (d->arity) {
      case Arity::Flag:
        // Only a joined value is caught here. In "--update yes" the flag is accepted and "yes"
        // fails in the next round as an unexpected argument.
        if (joined) {
          return std::unexpected(usage_error("unexpected value '" + *joined + "' for '--" + std::string(d->name) +
                                             "' found; no more were expected"));
        }
        break;
      case Arity::Optional:
        // The next argument is taken unless it looks like an option. "--output-toml out.toml" uses
        // the path, while "--output-toml --dry-run" falls back to "-" and leaves the flag for the
        // next round. A lone "-" counts as a value. One that starts with a dash has to be joined
        // with "=".
        if (joined) {
          value = *joined;
        } else if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1].empty() || args[i + 1][0] != '-')) {
          value = args[++i];
        } else {
          value = std::string(d->missing_value);
        }
        break;
      case Arity::One:
      case Arity::List:
        // Same rule as above, except that a negative number is also taken. So "--fetch-streams -1"
        // gets the setter's message about an invalid digit and not one about a missing value.
        if (joined) {
          value = *joined;
        } else if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1].empty() || args[i + 1][0] != '-' ||
                                           looks_like_negative_number(args[i + 1]))) {
          value = args[++i];
        } else {
          return std::unexpected(
              usage_error("a value is required for '" + display_name(*d) + "' but none was supplied"));
        }
        break;
    }
    // For a flag the value is still empty at this point, and its setter does not look at it.
    if (auto err = d->set(cli, value)) {
      // A token is a secret, and one with a line break would break the message: never echoed.
      if (d->name == "fetch-token")
        return std::unexpected(usage_error("invalid value for '" + display_name(*d) + "'" + *err));
      return std::unexpected(usage_error("invalid value '" + value + "' for '" + display_name(*d) + "'" + *err));
    }
  }
  // Checked after the loop, so the order in which the two were typed makes no difference. It goes
  // by which options were typed, not by what their lists hold. The names in the message are
  // written by hand and must match what display_name builds for the two entries.
  if (seen.count("modules") && seen.count("skip-modules")) {
    return std::unexpected(
        usage_error("the argument '--modules <MODULES>' cannot be used with '--skip-modules <SKIP_MODULES>'"));
  }
  return cli;
}

}  // namespace qv_installer
