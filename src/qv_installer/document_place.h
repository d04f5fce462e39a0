#pragma once
// Where the document a command line asks for may go. The document is the installer's output and
// replaces only what the installer wrote: nothing, an empty file (as mktemp makes one) or an
// earlier document of this program; a pipe or a device is written into, never replaced. Whatever
// else stands there is the user's, another program's or the installer's own, and is refused
// before the run acts on anything.
#include <sys/types.h>
#include <time.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv_core/install/types.h"
#include "qv_source/unpack_source.h"

namespace qv_installer::document_place {

// What stands at a document's place.
struct Standing {
  enum class Kind { nothing, empty_file, document, stream };
  Kind kind = Kind::nothing;
  // Where the document goes, every link on the way and at the last name followed. For a stream,
  // the path as given: the system follows it when it is opened.
  std::filesystem::path real;
  dev_t dev = 0;  // of the file, pipe or device there
  ino_t ino = 0;
  mode_t mode = 0;             // of the file there: the document that replaces it keeps it
  struct timespec changed {};  // its status change: a number of a file removed is given to the next one
  // A stream that is this process's own standard output or error by another name (whatever it is,
  // a file too): written into the descriptor as `-` writes, its place not judged.
  bool standard = false;
  // The same file as `other` saw (an empty one stays empty while nobody changes it).
  bool same_file(const Standing& other) const {
    return dev == other.dev && ino == other.ino && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
  // The same pipe or device as `other` saw: its times change as it is written.
  bool same_stream(const Standing& other) const {
    return kind == Kind::stream && other.kind == Kind::stream && dev == other.dev && ino == other.ino;
  }
};

struct Refusal {
  enum class Kind {
    refused,   // something that is not the document's stands there, or the place is the installer's own
    bad_name,  // an empty name, or one that names a folder by how it is spelled
    folder,    // a folder stands there
  };
  Kind kind = Kind::refused;
  std::string text;  // names the path and why
  std::string why;   // the reason alone, for the usage error of a name that can name no file
  // A name that can name no file: the command line itself is wrong.
  bool command_line() const { return kind != Kind::refused; }
};

// The place `path` names, its links followed as the system follows them: on the way, at its last
// name, and through a link to nothing yet. What does not exist yet is joined by name. An error
// for a loop of links or a file on the way.
std::expected<std::filesystem::path, std::string> real_place(const std::filesystem::path& path);

// `text` is a document of this program: its first key `schema_version`, and one of the plan,
// install and error documents as their readers read them (whatever the schema version says).
bool is_document(std::string_view text);

// The document path as it stands now: what the document would replace or be written into, or why
// it may not go there. Used before the run acts, and again right before the document is written.
std::expected<Standing, Refusal> judge(const std::filesystem::path& doc);

// Why a document at `doc` is refused once the install is known, or none: a file the chosen
// modules place in the install folder, the recipe planted there, an operation's output, a folder
// the install makes (the game folder, its records, a module's staging folder, a folder of its
// files), or a path below a file or link it places.
std::optional<std::string> refused_by_install(const std::filesystem::path& doc, const qv_source::UnpackSource& source,
                                              const qv_core::install::InstallTarget& target);

}  // namespace qv_installer::document_place
