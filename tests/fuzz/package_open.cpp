// Package opening: a head with the input's metadata and one module folder with the input's
// module.toml and manifest.toml (the three parts separated by lines "#--"), opened and resolved.
#include "fuzz.h"
#include "qv_selfextract/modular.h"
#include "qv_source/modular_run.h"

QV_FUZZ_TARGET(package_open) {
  std::string_view parts[3];
  std::string_view rest = data;
  for (int i = 0; i < 3; ++i) {
    const size_t cut = rest.find("\n#--\n");
    parts[i] = rest.substr(0, cut);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 5);
  }
  qv_fuzz::clear_scratch();
  const auto head = qv_fuzz::scratch() / "g.run";
  qv_fuzz::write(head, "#!/bin/sh\n" + qv_selfextract::modular::head_trailer(10, parts[0]));
  qv_fuzz::write(qv_fuzz::scratch() / "g" / "g.base" / "module.toml", parts[1]);
  if (!parts[2].empty()) qv_fuzz::write(qv_fuzz::scratch() / "g" / "g.base" / "manifest.toml", parts[2]);
  (void)qv_source::modular_run::open_and_resolve(head);
}
