#include "vellith/format.h"
#include "base/unicode_space.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/regex.h"
#include "vellith/backend/boxnote/boxnote.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"
#include "vellith/zip_archive.h"

// The MediaWiki reader owns its sniffing (vellith/backend/mediawiki).
namespace vellith::mediawiki {
bool sniff_export(std::string_view bytes);
}

namespace vellith {

namespace {
constexpr std::array<std::string_view, kInputFormatCount> kNames = {
    "docx",        "pptx",     "html",    "image",       "pdf",     "asciidoc", "md",       "csv",
    "xlsx",        "doc",      "xls",     "ppt",         "odt",     "ods",      "odp",      "xml_uspto",
    "xml_jats",    "xml_xbrl", "xml_ris", "xml_doclang", "doctags", "dclx",     "mets_gbs", "json_vellith",
    "audio",       "video",    "vtt",     "ebc",         "afp",     "latex",    "email",    "epub",
    "mhtml",       "rtf",      "visio",   "svg",         "pages",   "numbers",  "key",      "abiword",
    "wordperfect", "works",    "dbf",     "dif",         "sylk",    "quattro",  "lotus",    "staroffice5",
    "t602",        "prn",      "palmdoc", "hwp",         "cgm",     "mac_wp",   "lwp",      "djvu",
    "text",        "jsonl",    "xml",     "ipynb",       "feed",    "boxnote",  "calendar", "mediawiki",
    "plugin",
};

// Small package members that sniffing reads; anything larger is not what we look for.
constexpr uint64_t kSniffMemberCap = 4u << 20;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view ltrim_ascii(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (is_xml_space(t[i]) || t[i] == '\f' || t[i] == '\v')) ++i;
  return t.substr(i);
}

// Root element name from a start tag: no leading "<", up to white space, "/" or ">", no prefix.
std::string root_name(std::string_view tag) {
  size_t i = 0;
  while (i < tag.size() && tag[i] == '<') ++i;
  std::string name;
  while (i < tag.size()) {
    size_t j = i;
    auto c = detail::next_scalar(tag, j);
    if (!c) {
      name.push_back(tag[i]);
      ++i;
      continue;
    }
    if (base::is_unicode_space(*c) || *c == '/' || *c == '>') break;
    name.append(tag.substr(i, j - i));
    i = j;
  }
  size_t colon = name.rfind(':');
  if (colon != std::string::npos) name.erase(0, colon + 1);
  return name;
}

std::string_view prefix(std::string_view b, size_t n) { return b.substr(0, std::min(n, b.size())); }

uint16_t le16(std::string_view b, size_t o) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[o]) | (static_cast<unsigned char>(b[o + 1]) << 8));
}
uint32_t le32(std::string_view b, size_t o) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[o])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[o + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[o + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[o + 3])) << 24);
}

// Target of the office-document relationship, relative to the package root.
std::string normalize_part_target(std::string_view target) {
  std::vector<std::string_view> segs;
  size_t i = 0;
  while (i <= target.size()) {
    size_t j = target.find('/', i);
    if (j == std::string_view::npos) j = target.size();
    std::string_view s = target.substr(i, j - i);
    if (s == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!s.empty() && s != ".") {
      segs.push_back(s);
    }
    i = j + 1;
  }
  std::string out;
  for (size_t k = 0; k < segs.size(); ++k) {
    if (k) out.push_back('/');
    out.append(segs[k]);
  }
  return out;
}

// Value of attribute `name` inside one start tag (either quote kind); none when absent.
std::optional<std::string_view> tag_attribute(std::string_view tag, std::string_view name) {
  size_t pos = 0;
  while ((pos = tag.find(name, pos)) != std::string_view::npos) {
    bool boundary = pos > 0 && (is_xml_space(tag[pos - 1]));
    size_t k = pos + name.size();
    while (k < tag.size() && is_xml_space(tag[k])) ++k;
    if (boundary && k < tag.size() && tag[k] == '=') {
      ++k;
      while (k < tag.size() && is_xml_space(tag[k])) ++k;
      if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
        char q = tag[k];
        size_t e = tag.find(q, k + 1);
        if (e == std::string_view::npos) return std::nullopt;
        return tag.substr(k + 1, e - k - 1);
      }
    }
    pos += name.size();
  }
  return std::nullopt;
}

// Calls f(tag) for each start tag of local name `local` in an XML text.
template <typename F>
void each_tag(std::string_view xml, std::string_view local, F&& f) {
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    size_t end = xml.find('>', pos);
    if (end == std::string_view::npos) return;
    std::string_view tag = xml.substr(pos, end - pos + 1);
    if (tag.size() > 1 && tag[1] != '/' && tag[1] != '?' && tag[1] != '!' && root_name(tag) == local) f(tag);
    pos = end + 1;
  }
}

InputFormat zip_rules(std::string_view bytes) {
  auto za = ZipArchive::open(bytes);
  if (!za) return InputFormat::unknown;
  if (za->has("word/document.xml")) return InputFormat::docx;
  if (za->has("xl/workbook.xml") || za->has("xl/workbook.bin")) return InputFormat::xlsx;
  if (za->has("ppt/presentation.xml")) return InputFormat::pptx;
  if (za->has("visio/document.xml")) return InputFormat::visio;
  if (auto f = sniff_ooxml_package(*za); f != InputFormat::unknown) return f;
  if (auto f = sniff_iwork_package(*za); f != InputFormat::unknown) return f;
  auto mt = za->read("mimetype", kSniffMemberCap);
  if (!mt || !detail::valid_utf8(*mt)) return InputFormat::unknown;
  std::string_view m = base::trim_unicode_space(*mt);
  if (m == "application/hwp+zip") return InputFormat::hwp;
  if (m == "application/epub+zip") return InputFormat::epub;
  if (m.starts_with("application/vnd.oasis.opendocument.text")) return InputFormat::odt;
  if (m.size() >= 46 && m.starts_with("application/vnd.oasis.opendocument.spreadsheet")) return InputFormat::ods;
  if (m.size() > 46 && m.starts_with("application/vnd.oasis.opendocument.presentation")) return InputFormat::odp;
  return InputFormat::unknown;
}

const base::Regex& grounding_line() {
  static const base::Regex re = base::Regex::builtin(
      R"(^(?:<\|ref\|>)?(\w+)(?:<\|/ref\|>)?(?:<\|det\|>)?\[\[([0-9., ]+)\]\](?:<\|/det\|>)?\s*$)");
  return re;
}
}  // namespace

std::string_view input_format_name(InputFormat f) {
  auto i = static_cast<size_t>(f);
  if (i < kNames.size()) return kNames[i];
  return "unknown";
}

std::optional<InputFormat> input_format_from_name(std::string_view w) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == w) return static_cast<InputFormat>(i);
  return std::nullopt;
}

InputFormat sniff_format(std::string_view b) {
  // 1. "%PDF-" wholly within the first 1024 bytes.
  if (b.size() >= 5 && prefix(b, 1024).find("%PDF-") != std::string_view::npos) return InputFormat::pdf;
  // 2. Text window.
  std::string_view w = b;
  if (w.size() >= 3 && w.starts_with("\xEF\xBB\xBF")) w.remove_prefix(3);
  while (!w.empty() && (w[0] == '\t' || w[0] == '\n' || w[0] == '\f' || w[0] == '\r' || w[0] == ' '))
    w.remove_prefix(1);
  w = prefix(w, 1024);
  // 3. RTF.
  if (w.size() >= 5 && w.starts_with("{\\rtf")) return InputFormat::rtf;
  // 4. Early Word files.
  if (b.size() >= 2) {
    uint16_t magic = le16(b, 0);
    if ((magic == 0xA59B || magic == 0xA59C || magic == 0xA5DB) && b.size() >= 28) {
      uint16_t v = le16(b, 2);
      if (v >= 1 && v <= 63 && b.size() > le32(b, 24)) return InputFormat::doc;
    }
  }
  // 5. ZIP decides alone.
  if (b.size() >= 4 && b.starts_with(std::string_view("PK\x03\x04", 4))) return zip_rules(b);
  // 6. Compound file.
  if (b.size() >= 8 && b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
    return sniff_cfb_format(b);
  // 7. Box Notes: a JSON object with a "doc" node (the test itself allows no leading blanks).
  if (!w.empty() && w[0] == '{' && boxnote::is_boxnote(b)) return InputFormat::boxnote;
  // 8. Markup.
  if (w.empty() || w[0] != '<') return InputFormat::unknown;
  std::string low = detail::ascii_lower(w);
  if (low.find("<!doctype html") != std::string::npos || low.find("<html") != std::string::npos ||
      low.starts_with("<head") || low.starts_with("<body"))
    return InputFormat::html;
  return InputFormat::unknown;
}

namespace {
// Streams directly under a compound file's root that name a word processor the compound-file
// sniffer leaves alone.
InputFormat legacy_cfb_format(std::string_view b) {
  auto cfb = open_cfb(b);
  if (!cfb) return InputFormat::unknown;
  for (uint32_t id : cfb_storage_children(*cfb)) {
    if (cfb->entries[id].type == 1) continue;
    std::string_view n = cfb->entries[id].name;
    if (n == "MN0") return InputFormat::works;
    if (n == "StarWriterDocument") return InputFormat::staroffice5;
  }
  return InputFormat::unknown;
}

InputFormat legacy_signature(std::string_view b) {
  auto u8 = [&](size_t o) { return static_cast<unsigned char>(b[o]); };
  if (b.size() >= 16 && b.starts_with("\xFFWPC")) return InputFormat::wordperfect;
  if (b.size() >= 20 && b.starts_with(std::string_view("WordPro\0", 8)) && b.substr(16, 4) == "LWP7")
    return InputFormat::lwp;
  if (b.size() >= 78) {
    std::string_view kind = b.substr(60, 8);
    if (kind == "TEXtREAd" || kind == "TEXtTlDc" || kind == "zTXTGPlm") return InputFormat::palmdoc;
  }
  std::string_view head = prefix(b, 4);
  if (b.size() >= 128 &&
      (head == std::string_view("\xFE\x32\x00\x00", 4) || head == std::string_view("\xFE\x34\x00\x00", 4) ||
       head == std::string_view("\xFE\x37\x00\x1C", 4) || head == std::string_view("\xFE\x37\x00\x23", 4)))
    return InputFormat::mac_wp;
  if (b.size() >= 8 && b.substr(4, 4) == "BOBO" && u8(0) >= 1 && u8(0) <= 6) return InputFormat::mac_wp;
  if (b.size() >= 8 && b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
    return legacy_cfb_format(b);
  std::string text = detail::utf8_lossy(prefix(b.substr(b.starts_with("\xEF\xBB\xBF") ? 3 : 0), 4000));
  if (!ltrim_ascii(text).starts_with('<')) return InputFormat::unknown;
  if (auto tag = skip_xml_prolog(text); tag && root_name(*tag) == "abiword") return InputFormat::abiword;
  return InputFormat::unknown;
}

// Formats whose first bytes are too weak to tell them (MacWrite's version word, a Works legacy
// header, T602's optional dot commands, printer output, a gzipped AbiWord file).
InputFormat legacy_extension(std::string_view e) {
  struct Row {
    std::string_view extension;
    InputFormat format;
  };
  static constexpr Row kRows[] = {
      {"wps", InputFormat::works},       {"sdw", InputFormat::staroffice5}, {"602", InputFormat::t602},
      {"prn", InputFormat::prn},         {"mw", InputFormat::mac_wp},       {"mwd", InputFormat::mac_wp},
      {"mcw", InputFormat::mac_wp},      {"cwk", InputFormat::mac_wp},      {"abw", InputFormat::abiword},
      {"zabw", InputFormat::abiword},    {"awt", InputFormat::abiword},     {"pdb", InputFormat::palmdoc},
      {"wpd", InputFormat::wordperfect}, {"lwp", InputFormat::lwp},         {"hwp", InputFormat::hwp},
  };
  for (const Row& r : kRows)
    if (r.extension == e) return r.format;
  return InputFormat::unknown;
}
}  // namespace

InputFormat choose_declared_format(std::optional<std::string_view> extension, std::string_view bytes) {
  if (InputFormat f = sniff_format(bytes); f != InputFormat::unknown) return f;
  if (InputFormat f = legacy_signature(bytes); f != InputFormat::unknown) return f;
  if (extension) return legacy_extension(detail::ascii_lower(*extension));
  return InputFormat::unknown;
}

InputFormat sniff_ooxml_package(const ZipArchive& za) {
  auto rels = za.read("_rels/.rels", kSniffMemberCap);
  if (!rels) return InputFormat::unknown;
  std::optional<std::string> target;
  each_tag(*rels, "Relationship", [&](std::string_view tag) {
    if (target) return;
    auto type = tag_attribute(tag, "Type");
    if (type && type->ends_with("/officeDocument"))
      if (auto t = tag_attribute(tag, "Target")) target = normalize_part_target(*t);
  });
  if (!target) return InputFormat::unknown;
  std::string ctype;
  if (auto ct = za.read("[Content_Types].xml", kSniffMemberCap)) {
    std::string part = "/" + *target;
    each_tag(*ct, "Override", [&](std::string_view tag) {
      auto pn = tag_attribute(tag, "PartName");
      if (ctype.empty() && pn && (*pn == part || normalize_part_target(*pn) == *target))
        if (auto c = tag_attribute(tag, "ContentType")) ctype = detail::ascii_lower(*c);
    });
    if (ctype.empty()) {
      // Fall back to the Default entry of the target's extension.
      size_t dot = target->rfind('.');
      if (dot != std::string::npos) {
        std::string ext = detail::ascii_lower(target->substr(dot + 1));
        each_tag(*ct, "Default", [&](std::string_view tag) {
          auto e = tag_attribute(tag, "Extension");
          if (ctype.empty() && e && detail::ascii_lower(*e) == ext)
            if (auto c = tag_attribute(tag, "ContentType")) ctype = detail::ascii_lower(*c);
        });
      }
    }
  }
  if (!za.has(*target)) return InputFormat::unknown;
  auto has = [&](std::string_view s) { return ctype.find(s) != std::string::npos; };
  if (has("wordprocessingml") || has("ms-word.")) return InputFormat::docx;
  if (has("spreadsheetml") || has("ms-excel.")) return InputFormat::xlsx;
  if (has("presentationml") || has("ms-powerpoint.")) return InputFormat::pptx;
  std::string_view first = std::string_view(*target).substr(0, target->find('/'));
  if (first == "xl") return InputFormat::xlsx;
  if (first == "ppt") return InputFormat::pptx;
  if (first == "word") return InputFormat::docx;
  return InputFormat::unknown;
}

// The format of a compound file from the streams directly under its root storage; Word wins
// over every other name.
InputFormat sniff_cfb_format(std::string_view bytes) {
  auto cfb = open_cfb(bytes);
  if (!cfb) return InputFormat::unknown;
  std::vector<std::string_view> names;
  for (uint32_t id : cfb_storage_children(*cfb))
    if (cfb->entries[id].type != 1) names.push_back(cfb->entries[id].name);
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  if (has("WordDocument")) return InputFormat::doc;
  if (has("Workbook") || has("Book")) return InputFormat::xls;
  if (has("PowerPoint Document")) return InputFormat::ppt;
  if (has("__properties_version1.0")) return InputFormat::email;
  if (has("FileHeader") && has("DocInfo")) return InputFormat::hwp;
  return InputFormat::unknown;
}

bool is_mediawiki_export(std::string_view bytes) { return mediawiki::sniff_export(prefix(bytes, 8192)); }

InputFormat sniff_xml_dialect(std::string_view bytes) {
  std::string text = detail::utf8_lossy(prefix(bytes, 4000));
  std::string low = detail::ascii_lower(text);
  if (is_mediawiki_export(prefix(bytes, 8192))) return InputFormat::mediawiki;
  for (std::string_view m : {"us-patent", "patent-application-publication", "patdoc", "<pap-v1"})
    if (low.find(m) != std::string::npos) return InputFormat::xml_uspto;
  if (text.find("<doclang") != std::string::npos) return InputFormat::xml_doclang;
  if (sniff_feed(text)) return InputFormat::feed;
  if (sniff_xbrl(text)) return InputFormat::xml_xbrl;
  if (sniff_ris(text)) return InputFormat::xml_ris;
  return InputFormat::xml_jats;
}

std::optional<std::string_view> skip_xml_prolog(std::string_view t) {
  size_t p = t.find('<');
  while (p != std::string_view::npos) {
    std::string_view rest = t.substr(p);
    size_t end;
    if (rest.starts_with("<?")) {
      end = t.find("?>", p + 2);
      if (end == std::string_view::npos) return std::nullopt;
      end += 2;
    } else if (rest.starts_with("<!--")) {
      end = t.find("-->", p + 4);
      if (end == std::string_view::npos) return std::nullopt;
      end += 3;
    } else if (rest.starts_with("<!")) {
      end = t.find('>', p + 2);
      if (end == std::string_view::npos) return std::nullopt;
      end += 1;
    } else {
      size_t gt = t.find('>', p);
      if (gt == std::string_view::npos) return std::nullopt;
      return t.substr(p, gt - p + 1);
    }
    p = t.find('<', end);
  }
  return std::nullopt;
}

bool sniff_feed(std::string_view text) {
  auto tag = skip_xml_prolog(text);
  if (!tag) return false;
  std::string name = root_name(*tag);
  if (name == "feed") return tag->find("http://www.w3.org/2005/Atom") != std::string_view::npos;
  if (name == "rss") return true;
  if (name == "RDF") return text.find("http://purl.org/rss/1.0/") != std::string_view::npos;
  return false;
}

bool sniff_xbrl(std::string_view t) {
  for (std::string_view m : {"us-gaap", "xbrli:", "dei:DocumentType", "http://www.xbrl.org"})
    if (t.find(m) != std::string_view::npos) return true;
  return false;
}

bool sniff_ris(std::string_view text) {
  auto tag = skip_xml_prolog(text);
  if (!tag || root_name(*tag) != "risdok") return false;
  if (tag->find("http://www.bka.gv.at") != std::string_view::npos) return true;
  return tag->find("xmlns") == std::string_view::npos;
}

bool looks_like_xml(std::string_view text) {
  std::string_view t = ltrim_ascii(text);
  if (t.size() <= 4) return false;
  if (t.starts_with("<?xml")) return true;
  if (t.size() >= 9 && detail::iequals_ascii(t.substr(0, 9), "<!doctype")) {
    std::string rest = detail::ascii_lower(ltrim_ascii(t.substr(9)));
    return !rest.starts_with("html");
  }
  return false;
}

bool has_jats_doctype(std::string_view t) {
  size_t p = t.find("<!DOCTYPE ");
  if (p == std::string_view::npos) return false;
  size_t e = t.find('>', p);
  if (e == std::string_view::npos) return false;
  std::string_view decl = t.substr(p, e - p);
  return decl.find("JATS-journalpublishing") != std::string_view::npos ||
         decl.find("JATS-archive") != std::string_view::npos;
}

bool is_jats_text(std::string_view bytes) {
  std::string t = detail::utf8_lossy(prefix(bytes, 4000));
  return has_jats_doctype(t) || t.find("<article") != std::string::npos;
}

bool is_grounded_ocr_text(std::string_view text) {
  if (text.find("[[") == std::string_view::npos) return false;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = base::trim_unicode_space(text.substr(i, j - i));
    if (grounding_line().search(line)) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace vellith
