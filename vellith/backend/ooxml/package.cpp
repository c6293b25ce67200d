#include "vellith/backend/ooxml/package.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

// Bytes charged against the total limit, once per member: the inflated size of a read that
// succeeded, or what a failed read inflated before it stopped (the member then stays absent).
// Readers read members from several threads at once (a workbook's sheets), so reads take turns
// on the tally's lock, which also covers the archive's count of inflated bytes.
struct OoxmlPackage::ReadTally {
  std::mutex lock;
  std::unordered_map<size_t, std::optional<uint64_t>> members;
  uint64_t total = 0;
};

namespace {

uint64_t megabytes(const char* variable, uint64_t fallback) {
  auto v = env_usize(variable);
  if (!v) return fallback;
  if (*v >= (uint64_t{1} << 44)) return UINT64_MAX;
  return *v * 1'048'576;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::optional<OoxmlPackage> make_package(std::shared_ptr<const std::string> buffer, std::string_view bytes) {
  auto za = ZipArchive::open(bytes);
  if (!za) return std::nullopt;
  OoxmlPackage p;
  p.buffer = std::move(buffer);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(za->entries().size());
  for (const auto& e : za->entries()) names->push_back(e.name);
  p.archive = std::make_shared<const ZipArchive>(std::move(*za));
  p.member_names = std::move(names);
  p.aliases = std::make_shared<const std::map<std::string, std::string>>();
  p.limits = ooxml_limits_from_env();
  p.tally = std::make_shared<OoxmlPackage::ReadTally>();
  return p;
}

bool is_xml_declaration(std::string_view t, size_t at) {
  if (t.compare(at, 5, "<?xml") != 0 || at + 5 >= t.size()) return false;
  char c = t[at + 5];
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '?';
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

OoxmlLimits ooxml_limits_from_env() {
  OoxmlLimits l;
  l.member_bytes = megabytes("VELLITH_OOXML_MAX_MEMBER_MB", l.member_bytes);
  l.total_bytes = megabytes("VELLITH_OOXML_MAX_TOTAL_MB", l.total_bytes);
  l.members = env_usize("VELLITH_OOXML_MAX_MEMBERS").value_or(l.members);
  return l;
}

std::optional<OoxmlPackage> open_zip_package(std::string_view bytes) {
  auto buffer = std::make_shared<const std::string>(bytes);
  std::string_view view(*buffer);
  return make_package(std::move(buffer), view);
}

std::optional<OoxmlPackage> open_zip_package_borrowed(std::string_view bytes) { return make_package(nullptr, bytes); }

std::expected<void, LimitExceeded> check_ooxml_member_limits(const OoxmlPackage& p, const OoxmlLimits& l) {
  const auto& entries = p.archive->entries();
  if (entries.size() > l.members)
    return std::unexpected(LimitExceeded{"the package", "VELLITH_OOXML_MAX_MEMBERS", l.members, entries.size()});
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!p.archive->data_offset(i)) continue;  // data that cannot be located is neither checked nor counted
    const ZipEntry& e = entries[i];
    if (e.uncompressed_size > l.member_bytes)
      return std::unexpected(LimitExceeded{fmt::format("member {}", e.name), "VELLITH_OOXML_MAX_MEMBER_MB",
                                           l.member_bytes, e.uncompressed_size});
    total = saturating_add(total, e.uncompressed_size);
    if (total > l.total_bytes)
      return std::unexpected(
          LimitExceeded{"the package's members together", "VELLITH_OOXML_MAX_TOTAL_MB", l.total_bytes, total});
  }
  return {};
}

std::expected<void, LimitExceeded> check_referenced_parts_total(const OoxmlPackage& p,
                                                                const std::vector<std::string>& names,
                                                                const OoxmlLimits& l) {
  std::unordered_map<std::string_view, uint64_t> cache;
  uint64_t total = 0;
  for (const auto& n : names) {
    auto it = cache.find(n);
    if (it == cache.end()) {
      auto i = p.archive->find(n);
      it = cache.emplace(n, i ? p.archive->entries()[*i].uncompressed_size : 0).first;
    }
    total = saturating_add(total, it->second);
    if (total > l.total_bytes)
      return std::unexpected(LimitExceeded{"the parts the document references, each once per reference",
                                           "VELLITH_OOXML_MAX_TOTAL_MB", l.total_bytes, total});
  }
  return {};
}

std::optional<std::string> read_package_member(const OoxmlPackage& p, std::string_view name, uint64_t cap) {
  if (p.aliases && !p.aliases->empty())
    if (auto a = p.aliases->find(std::string(name)); a != p.aliases->end()) name = a->second;
  auto idx = p.archive->find(name);
  if (!idx) return std::nullopt;
  cap = std::min(cap, p.limits.member_bytes);
  auto& tally = *p.tally;
  std::lock_guard<std::mutex> turn(tally.lock);
  auto seen = tally.members.find(*idx);
  if (seen != tally.members.end() && !seen->second) return std::nullopt;  // failed before
  const bool first = seen == tally.members.end();
  if (first) cap = std::min(cap, p.limits.total_bytes - std::min(p.limits.total_bytes, tally.total));
  const uint64_t before = p.archive->bytes_inflated();
  auto bytes = p.archive->read_entry(*idx, cap);
  if (first) {
    tally.total = saturating_add(tally.total, p.archive->bytes_inflated() - before);
    // Only a read that inflated something and failed marks the member: a member refused
    // before inflating (over the cap) may still be read later under a larger cap.
    if (bytes)
      tally.members.emplace(*idx, bytes->size());
    else if (p.archive->bytes_inflated() != before)
      tally.members.emplace(*idx, std::nullopt);
  }
  return bytes;
}

std::optional<std::string> read_part_bytes(const OoxmlPackage& p, std::string_view name) {
  return read_package_member(p, name, max_part_bytes());
}

std::optional<std::string> read_xml_part(const OoxmlPackage& p, std::string_view name) {
  auto bytes = read_part_bytes(p, name);
  if (!bytes || !detail::valid_utf8(*bytes)) return std::nullopt;
  if (auto g = xml_depth_guard(*bytes, name); !g) {
    std::fputs(fmt::format("vellith: {}; part skipped\n", g.error().text).c_str(), stderr);
    return std::nullopt;
  }
  if (p.strip_markup) return strip_xml_comments_and_pis(std::move(*bytes));
  return bytes;
}

std::pair<std::string_view, std::string_view> split_part_path(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

std::vector<Relationship> parse_relationships(std::string_view t) {
  std::vector<Relationship> out;
  size_t i = 0;
  const size_t n = t.size();
  auto skip_past = [&](std::string_view close, size_t from) {
    size_t e = t.find(close, from);
    if (e == std::string_view::npos) return false;
    i = e + close.size();
    return true;
  };
  while ((i = t.find('<', i)) != std::string_view::npos) {
    std::string_view rest = t.substr(i);
    if (rest.starts_with("<!--")) {
      if (!skip_past("-->", i + 4)) break;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_past("]]>", i + 9)) break;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skip_past("?>", i + 2)) break;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("</")) {
      if (!skip_past(">", i + 2)) break;
      continue;
    }
    // A start or empty-element tag: its qualified name, then its attributes.
    size_t k = i + 1;
    while (k < n && !xml_space(t[k]) && t[k] != '/' && t[k] != '>') ++k;
    std::string_view qname = t.substr(i + 1, k - i - 1);
    if (qname.empty()) break;  // "<" that starts no tag ends the read
    Relationship r;
    bool closed = false;
    while (k < n) {
      while (k < n && xml_space(t[k])) ++k;
      if (k >= n) break;
      if (t[k] == '>') {
        closed = true;
        ++k;
        break;
      }
      if (t[k] == '/') {
        ++k;
        continue;
      }
      size_t a = k;
      while (k < n && !xml_space(t[k]) && t[k] != '=' && t[k] != '>' && t[k] != '/') ++k;
      std::string_view attr = t.substr(a, k - a);
      while (k < n && xml_space(t[k])) ++k;
      if (k >= n || t[k] != '=') continue;  // an attribute without a value is skipped
      ++k;
      while (k < n && xml_space(t[k])) ++k;
      if (k >= n || (t[k] != '"' && t[k] != '\'')) continue;
      char q = t[k];
      size_t close = t.find(q, k + 1);
      if (close == std::string_view::npos) {
        k = n;
        break;
      }
      std::string value = detail::utf8_lossy(t.substr(k + 1, close - k - 1));
      k = close + 1;
      if (attr == "Id")
        r.id = std::move(value);
      else if (attr == "Type")
        r.type = std::move(value);
      else if (attr == "Target")
        r.target = std::move(value);
      else if (attr == "TargetMode")
        r.external = value == "External";
    }
    if (!closed) break;  // an unterminated tag is the first error: keep what came before
    if (qname == "Relationship") out.push_back(std::move(r));
    i = k;
  }
  return out;
}

std::vector<Relationship> read_part_relationships(const OoxmlPackage& p, std::string_view part_name) {
  std::string name(part_name);
  if (p.aliases)
    if (auto a = p.aliases->find(name); a != p.aliases->end()) name = a->second;
  auto [folder, file] = split_part_path(name);
  std::string rels =
      folder.empty() ? fmt::format("_rels/{}.rels", file) : fmt::format("{}/_rels/{}.rels", folder, file);
  auto text = read_xml_part(p, rels);
  if (!text) return {};
  return parse_relationships(*text);
}

std::string resolve_relationship_target(std::string_view folder, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string_view> segs;
  auto each = [](std::string_view s, auto&& f) {
    size_t a = 0;
    while (a <= s.size()) {
      size_t b = s.find('/', a);
      if (b == std::string_view::npos) b = s.size();
      f(s.substr(a, b - a));
      a = b + 1;
    }
  };
  each(folder, [&](std::string_view s) {
    if (!s.empty()) segs.push_back(s);
  });
  each(target, [&](std::string_view s) {
    if (s.empty() || s == ".") return;
    if (s == "..") {
      if (!segs.empty()) segs.pop_back();
      return;
    }
    segs.push_back(s);
  });
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

std::optional<std::string> office_document_target(std::string_view rels_text) {
  for (const auto& r : parse_relationships(rels_text))
    if (r.type.ends_with("/officeDocument")) {
      std::string t = resolve_relationship_target("", r.target);
      if (t.empty()) return std::nullopt;
      return t;
    }
  return std::nullopt;
}

void install_part_aliases(OoxmlPackage& p, std::string_view main_part, const std::vector<PartAliasRow>& table) {
  auto rels = read_package_member(p, "_rels/.rels", max_part_bytes());
  if (!rels) return;
  auto target = office_document_target(detail::utf8_lossy(*rels));
  if (!target) return;
  const auto& names = *p.member_names;
  auto is_member = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  if (!is_member(*target) || *target == main_part) return;
  auto map = std::make_shared<std::map<std::string, std::string>>();
  map->emplace(std::string(main_part), *target);
  p.aliases = map;
  auto [folder, file] = split_part_path(*target);
  (void)file;
  const std::string folder_text(folder);
  auto final_map = std::make_shared<std::map<std::string, std::string>>(*map);
  for (const auto& r : read_part_relationships(p, main_part)) {
    auto row =
        std::find_if(table.begin(), table.end(), [&](const PartAliasRow& w) { return r.type.ends_with(w.first); });
    if (row == table.end()) continue;
    std::string resolved = resolve_relationship_target(folder_text, r.target);
    if (resolved == row->second || !is_member(resolved)) continue;
    final_map->try_emplace(std::string(row->second), std::move(resolved));
  }
  p.aliases = std::move(final_map);
}

const std::vector<PartAliasRow>& docx_alias_table() {
  static const std::vector<PartAliasRow> t = {{"/styles", "word/styles.xml"},
                                              {"/numbering", "word/numbering.xml"},
                                              {"/settings", "word/settings.xml"},
                                              {"/comments", "word/comments.xml"},
                                              {"/theme", "word/theme/theme1.xml"}};
  return t;
}
const std::vector<PartAliasRow>& pptx_alias_table() {
  static const std::vector<PartAliasRow> t = {{"/commentAuthors", "ppt/commentAuthors.xml"}};
  return t;
}
const std::vector<PartAliasRow>& xlsx_alias_table() {
  static const std::vector<PartAliasRow> t = {{"/styles", "xl/styles.xml"}};
  return t;
}

std::string strip_xml_comments_and_pis(std::string text, std::vector<std::string>* comments) {
  const std::string_view t(text);
  bool work = t.find("<!--") != std::string_view::npos;
  for (size_t q = t.find("<?"); !work && q != std::string_view::npos; q = t.find("<?", q + 2))
    work = !is_xml_declaration(t, q);
  if (!work) return text;
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  for (;;) {
    size_t lt = t.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    out.append(t.substr(i, lt - i));
    std::string_view rest = t.substr(lt);
    if (rest.starts_with("<!--")) {
      size_t e = t.find("-->", lt + 4);
      if (e == std::string_view::npos) {
        out.append(rest);
        break;
      }
      if (comments) {
        std::string_view body = trim_unicode_space(t.substr(lt + 4, e - lt - 4));
        if (!body.empty()) comments->emplace_back(body);
      }
      i = e + 3;
    } else if (rest.size() >= 9 && rest.starts_with("<![CDATA[")) {
      size_t e = t.find("]]>", lt);
      if (e == std::string_view::npos) {
        out.append(rest);
        break;
      }
      out.append(t.substr(lt, e + 3 - lt));
      i = e + 3;
    } else if (rest.starts_with("<?") && !is_xml_declaration(t, lt)) {
      size_t e = t.find("?>", lt);
      if (e == std::string_view::npos) {
        out.append(rest);
        break;
      }
      i = e + 2;
    } else {
      out += '<';
      i = lt + 1;
    }
  }
  return out;
}

}  // namespace vellith
