// Reads every member of a ZIP package through the converter's package layer (limits checked,
// each member read whole) and writes them to standard output in directory order: what
// `unzip -p` does, in a program that holds nothing else, so the bench times the package layer
// and not the start-up of the whole converter.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "vellith/backend/ooxml/package.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vellith_package_read FILE\n", stderr);
    return 2;
  }
  auto bytes = base::read_file(argv[1]);
  if (!bytes) {
    std::fputs((bytes.error() + "\n").c_str(), stderr);
    return 1;
  }
  auto pkg = vellith::open_zip_package_borrowed(*bytes);
  if (!pkg) return 1;
  if (!vellith::check_ooxml_member_limits(*pkg, vellith::ooxml_limits_from_env())) return 1;
  for (const auto& name : *pkg->member_names)
    if (auto b = vellith::read_part_bytes(*pkg, name)) std::fwrite(b->data(), 1, b->size(), stdout);
  return 0;
}
