// vellith_probe package / cfb / decrypt: the package layers from the command line.
//   package FILE [PART | --all]           member names in directory order, one member's bytes, or all of them
//   cfb FILE [STREAM] [--sniff]            stream paths with sizes, one stream's bytes, or the sniffed format
//   decrypt FILE --out OUT [--password P] [--format WORD]   the package an encrypted Office file protects
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"
#include "probe_verbs.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/format.h"
#include "vellith/source.h"

namespace vellith_probe {

namespace {
using namespace vellith;

int fail(std::string_view msg) {
  std::fputs(fmt::format("vellith_probe: {}\n", msg).c_str(), stderr);
  return 1;
}

void write_out(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// Paths below a storage, "storage/stream", in directory-tree order.
void list_cfb(const CfbFile& cfb, std::optional<uint32_t> storage, const std::string& prefix, int depth) {
  if (depth > 64) return;  // a storage tree deeper than this is a loop
  for (uint32_t id : cfb_storage_children(cfb, storage)) {
    const CfbEntry& e = cfb.entries[id];
    if (e.type == 2) std::fputs(fmt::format("{}{}\t{}\n", prefix, e.name, e.size).c_str(), stdout);
    if (e.type == 1) list_cfb(cfb, id, prefix + e.name + "/", depth + 1);
  }
}
}  // namespace

int run_package(std::span<char*> args) {
  if (args.empty() || args.size() > 2) return fail("usage: vellith_probe package FILE [PART | --all]");
  auto bytes = base::read_file(args[0]);
  if (!bytes) return fail(bytes.error());
  auto pkg = open_zip_package_borrowed(*bytes);
  if (!pkg) return fail(fmt::format("{}: not a ZIP package", args[0]));
  if (auto limits = check_ooxml_member_limits(*pkg, ooxml_limits_from_env()); !limits)
    return fail(limit_exceeded_text(limits.error()));
  if (args.size() == 1) {
    for (const auto& n : *pkg->member_names) std::fputs((n + "\n").c_str(), stdout);
    return 0;
  }
  if (std::string_view(args[1]) == "--all") {
    // Every member in directory order, as unzip -p writes them; unreadable ones are left out.
    for (const auto& n : *pkg->member_names)
      if (auto b = read_part_bytes(*pkg, n)) write_out(*b);
    return 0;
  }
  auto part = read_part_bytes(*pkg, args[1]);
  if (!part) return fail(fmt::format("{}: no readable member {}", args[0], args[1]));
  write_out(*part);
  return 0;
}

int run_cfb(std::span<char*> args) {
  std::vector<std::string_view> pos;
  bool sniff = false;
  for (std::string_view a : args) {
    if (a == "--sniff")
      sniff = true;
    else
      pos.push_back(a);
  }
  if (pos.empty() || pos.size() > 2) return fail("usage: vellith_probe cfb FILE [STREAM] [--sniff]");
  auto bytes = base::read_file(std::string(pos[0]));
  if (!bytes) return fail(bytes.error());
  if (sniff) {
    InputFormat f = sniff_cfb_format(*bytes);
    std::fputs(fmt::format("{}\n", f == InputFormat::unknown ? "none" : input_format_name(f)).c_str(), stdout);
    return 0;
  }
  auto cfb = open_cfb(*bytes);
  if (!cfb) return fail(cfb_open_error("cfb", *bytes));
  if (pos.size() == 1) {
    list_cfb(*cfb, std::nullopt, "", 0);
    return 0;
  }
  auto id = find_cfb_stream(*cfb, pos[1]);
  if (!id) return fail(cfb_missing_stream("cfb", pos[1]));
  auto data = read_cfb_stream(*cfb, *id);
  if (!data) return fail(cfb_unreadable_stream("cfb", pos[1]));
  write_out(*data);
  return 0;
}

int run_decrypt(std::span<char*> args) {
  std::optional<std::string> file, out, password, format_word;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    if (a == "--out")
      out = value();
    else if (a == "--password")
      password = value();
    else if (a == "--format")
      format_word = value();
    else if (!file)
      file = std::string(a);
    else
      return fail("usage: vellith_probe decrypt FILE --out OUT [--password P] [--format WORD]");
  }
  if (!file || !out) return fail("usage: vellith_probe decrypt FILE --out OUT [--password P] [--format WORD]");
  // The container is a compound file whatever it protects: the format comes from the name.
  std::string word = format_word.value_or(extension_of(*file).value_or(""));
  if (word == "vsdx") word = "visio";
  auto format = input_format_from_name(word);
  if (!format) return fail(fmt::format("{}: say which format it holds with --format", *file));
  auto bytes = base::read_file(*file);
  if (!bytes) return fail(bytes.error());
  auto r = offcrypto::decrypt_office_input(*format, *bytes, password);
  if (!r) return fail(display(r.error()));
  if (!*r) return fail(fmt::format("{}: not encrypted", *file));
  if (auto w = base::write_file(*out, **r); !w) return fail(w.error());
  return 0;
}

}  // namespace vellith_probe
