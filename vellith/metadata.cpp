/*
 * Collects the metadata a source states about itself, such as title, authors and dates, into one
 * DocumentMetadata. extract_metadata picks a reader by format: packaged formats have single parts
 * unpacked and their XML scanned, while PDF and Markdown rely on callbacks in the converter stages
 * and give nothing without them. The XML readers run over a flat element list with parent links
 * and match elements by local name, whatever the namespace. Input that cannot be opened or parsed
 * gives an empty record, not an error. Some values without a field of their own go into the
 * properties map.
 */
#include "vellith/metadata.h"
#include "base/unicode_space.h"

#include <cmath>
#include <functional>

#include "vellith/backend/size_guards.h"
#include "vellith/converter.h"
#include "vellith/detail/utf8.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/env.h"
#include "vellith/image_meta.h"
#include "vellith/zip_archive.h"

namespace vellith {

using detail::element_text;
using detail::XmlElement;

// Splits at commas and semicolons alike, trims the pieces and drops blank ones: "A; B,,C" gives A,
// B and C.
std::vector<std::string> name_list(std::string_view t) {
  std::vector<std::string> out;
  size_t i = 0;
  // The last piece sets j to t.size(), so i becomes t.size() + 1 and the loop ends. After a final
  // separator i equals t.size(), which gives one empty piece that is dropped.
  while (i <= t.size()) {
    size_t j = t.find_first_of(",;", i);
    if (j == std::string_view::npos) j = t.size();
    std::string_view piece = base::trim_unicode_space(t.substr(i, j - i));
    if (!piece.empty()) out.emplace_back(piece);
    i = j + 1;
  }
  return out;
}

namespace {

// None stands both for a part that could not be read and for one that did not parse; the caller
// treats the two alike.
std::optional<std::vector<XmlElement>> parse_part(const ZipArchive& za, std::string_view name) {
  auto text = read_part_limited(za, name);
  if (!text) return std::nullopt;
  return detail::parse_xml_tree(*text);
}

// Of repeated elements the last one with text wins. Empty elements are skipped, so they cannot
// erase a value found earlier.
void office_core(const std::vector<XmlElement>& els, DocumentMetadata& m) {
  for (const auto& e : els) {
    std::string v = element_text(e);
    if (v.empty()) continue;
    const std::string& n = e.local;
    if (n == "title")
      m.title = v;
    else if (n == "subject")
      m.subject = v;
    else if (n == "creator")
      m.authors = name_list(v);
    else if (n == "keywords")
      m.keywords = name_list(v);
    else if (n == "description")
      m.description = v;
    else if (n == "language")
      m.language = v;
    else if (n == "identifier")
      m.identifier = v;
    else if (n == "created")
      m.created = v;
    else if (n == "modified")
      m.modified = v;
    else if (n == "lastModifiedBy")
      m.last_modified_by = v;
    else if (n == "version")
      m.properties["version"] = v;
    else if (n == "revision")
      m.properties["revision"] = v;
    else if (n == "category")
      m.properties["category"] = v;
    else if (n == "lastPrinted")
      m.properties["last_printed"] = v;
    else if (n == "contentStatus")
      m.properties["content_status"] = v;
  }
}

// Application has a field of its own; the listed names become properties under the key beside
// them, and other elements are ignored.
void office_app(const std::vector<XmlElement>& els, DocumentMetadata& m) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"AppVersion", "application_version"},
      {"Company", "company"},
      {"Manager", "manager"},
      {"Template", "template"},
      {"TotalTime", "total_time"},
      {"Pages", "pages"},
      {"Words", "words"},
      {"Characters", "characters"},
      {"Lines", "lines"},
      {"Paragraphs", "paragraphs"},
      {"Slides", "slides"},
      {"Notes", "notes"},
      {"PresentationFormat", "presentation_format"},
  };
  for (const auto& e : els) {
    std::string v = element_text(e);
    if (v.empty()) continue;
    if (e.local == "Application") {
      m.creator_tool = v;
      continue;
    }
    for (auto [k, p] : kKeys)
      if (e.local == k) m.properties[std::string(p)] = v;
  }
}

// The two parts fill different fields and property keys, so either may be absent and their order
// does not matter.
DocumentMetadata office_metadata(std::string_view bytes) {
  DocumentMetadata m;
  auto za = ZipArchive::open(bytes);
  if (!za) return m;
  if (auto core = parse_part(*za, "docProps/core.xml")) office_core(*core, m);
  if (auto app = parse_part(*za, "docProps/app.xml")) office_app(*app, m);
  return m;
}

// Follows a chain: the container names the package document, and its metadata element holds the
// values. A break at any link returns the record still empty.
DocumentMetadata epub_metadata(std::string_view bytes) {
  DocumentMetadata m;
  auto za = ZipArchive::open(bytes);
  if (!za) return m;
  auto container = read_part_limited(*za, "META-INF/container.xml");
  if (!container) return m;
  // The package document named by the first rootfile, as written, then in normalised form.
  auto cels = detail::parse_xml_tree(*container);
  if (!cels) return m;
  std::optional<std::string> path;
  for (const auto& e : *cels)
    if (e.local == "rootfile")
      if (const auto* a = e.attr("full-path")) {
        path = a->value;
        break;
      }
  if (!path) return m;
  auto opf = read_part_limited(*za, *path);
  if (!opf) {
    // "./OEBPS/p.opf" loses two characters and "/OEBPS/p.opf" one, repeated until neither prefix
    // is left, because zip member names normally start without them.
    std::string norm = *path;
    while (norm.starts_with("./") || norm.starts_with("/")) norm.erase(0, norm.starts_with("/") ? 1 : 2);
    opf = read_part_limited(*za, norm);
  }
  if (!opf) return m;
  auto els = detail::parse_xml_tree(*opf);
  if (!els) return m;
  int64_t meta = -1;
  for (size_t i = 0; i < els->size(); ++i)
    if ((*els)[i].local == "metadata") {
      meta = static_cast<int64_t>(i);
      break;
    }
  if (meta < 0) return m;
  // Climbs the parent links until it meets the metadata element or runs past the root, whose
  // parent is negative. Nested elements therefore count as well as direct children.
  auto under = [&](size_t i) {
    for (int64_t p = (*els)[i].parent; p >= 0; p = (*els)[static_cast<size_t>(p)].parent)
      if (p == meta) return true;
    return false;
  };
  // Starting behind the metadata element relies on the list being in document order, where
  // descendants follow their ancestor.
  for (size_t i = static_cast<size_t>(meta) + 1; i < els->size(); ++i) {
    if (!under(i)) continue;
    const XmlElement& e = (*els)[i];
    std::string v = element_text(e);
    if (e.local == "meta") {
      // Two forms are read: a property attribute with the value as element text, and a name
      // attribute with the value in content. Unlike the other elements, an empty value here clears
      // what an earlier meta had set.
      const auto* prop = e.attr("property");
      if (prop && prop->value == "dcterms:created") {
        m.created = v.empty() ? std::nullopt : std::optional(v);
      } else if (prop && prop->value == "dcterms:modified") {
        m.modified = v.empty() ? std::nullopt : std::optional(v);
      } else if (const auto* content = e.attr("content")) {
        const auto* name = e.attr("name");
        if (name && name->value == "generator") {
          std::string c(base::trim_unicode_space(content->value));
          m.creator_tool = c.empty() ? std::nullopt : std::optional(c);
        }
      }
      continue;
    }
    if (v.empty()) continue;
    const std::string& n = e.local;
    // The first title, language, identifier and date are kept, while for description, publisher
    // and rights the last one wins. Creators and subjects add up, one entry per element and
    // without splitting, so "Doe, Jane" stays one author.
    if (n == "title") {
      if (!m.title) m.title = v;
    } else if (n == "language") {
      if (!m.language) m.language = v;
    } else if (n == "identifier") {
      if (!m.identifier) m.identifier = v;
    } else if (n == "date") {
      if (!m.date) m.date = v;
    } else if (n == "description")
      m.description = v;
    else if (n == "publisher")
      m.publisher = v;
    else if (n == "rights")
      m.rights = v;
    else if (n == "creator")
      m.authors.push_back(v);
    else if (n == "subject")
      m.keywords.push_back(v);
    else if (n == "contributor") {
      // The lookup creates an empty entry for the first contributor; later ones are joined on, so
      // A and then B give "A, B".
      auto& c = m.properties["contributors"];
      c = c.empty() ? v : c + ", " + v;
    }
  }
  return m;
}

std::optional<std::string> decode_for_metadata(const ConvertSource& s) {
  auto d = decode_source_for_reader(s);
  if (!d) return std::nullopt;
  return std::move(*d).into_string();
}

// The stage supplies key and value pairs. Author and Keywords are split into lists, Producer
// becomes the creator tool, and Creator is kept as a property.
DocumentMetadata pdf_metadata(const ConverterStages& st, const ConvertSource& s,
                              const std::optional<std::string>& password) {
  DocumentMetadata m;
  if (!st.document_info) return m;
  for (const auto& [key, value] : st.document_info(s.data(), password)) {
    if (key == "Title")
      m.title = value;
    else if (key == "Author")
      m.authors = name_list(value);
    else if (key == "Subject")
      m.subject = value;
    else if (key == "Keywords")
      m.keywords = name_list(value);
    else if (key == "Creator")
      m.properties["creator"] = value;
    else if (key == "Producer")
      m.creator_tool = value;
    else if (key == "CreationDate")
      m.created = value;
    else if (key == "ModDate")
      m.modified = value;
    else {
      // Other keys are kept only if they make a plain property name: "/Dept_1" becomes "dept_1",
      // while "My Key" is dropped for its space.
      std::string_view k = key;
      while (k.starts_with('/')) k.remove_prefix(1);
      std::string low = detail::unicode_lower(k);
      // Rejects a key that was empty or consisted of slashes only, for which the loop below would
      // find nothing to object to.
      bool ok = !low.empty();
      for (char c : low)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
      if (ok) m.properties[low] = value;
    }
  }
  return m;
}

}  // namespace

// Takes the XML of a packaged meta.xml as well as that of a whole document stored as one XML file;
// extract_metadata passes either.
DocumentMetadata read_odf_meta(std::string_view text) {
  DocumentMetadata m;
  auto els = detail::parse_xml_tree(text);
  if (!els) return m;
  int64_t meta = -1;
  // The depth limit accepts a meta element only near the top of the tree, so one of the same name
  // further down is not taken for the metadata.
  for (size_t i = 0; i < els->size(); ++i)
    if ((*els)[i].local == "meta" && (*els)[i].depth <= 1) {
      meta = static_cast<int64_t>(i);
      break;
    }
  if (meta < 0) return m;
  auto under = [&](size_t i) {
    for (int64_t p = (*els)[i].parent; p >= 0; p = (*els)[static_cast<size_t>(p)].parent)
      if (p == meta) return true;
    return false;
  };
  static constexpr std::string_view kMetaNs = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
  for (size_t i = static_cast<size_t>(meta) + 1; i < els->size(); ++i) {
    if (!under(i)) continue;
    const XmlElement& e = (*els)[i];
    if (e.local == "user-defined") {
      const auto* a = e.attr(kMetaNs, "name");
      // The name attribute is looked up in the ODF meta namespace first; the lookup by plain name
      // is the fallback.
      if (!a) a = e.attr("name");
      std::string name = a ? std::string(base::trim_unicode_space(a->value)) : std::string();
      std::string v = element_text(e);
      if (!name.empty() && !v.empty()) {
        // "Project Name" is stored as "project_name". Statistics and editing values share this
        // map, so a later value under the same key replaces the earlier one.
        std::string key = detail::unicode_lower(name);
        for (char& c : key)
          if (c == ' ') c = '_';
        m.properties[key] = v;
      }
      continue;
    }
    if (e.local == "document-statistic") {
      static constexpr std::pair<std::string_view, std::string_view> kPlural[] = {
          {"page", "pages"},     {"word", "words"},           {"cell", "cells"},
          {"table", "tables"},   {"image", "images"},         {"sheet", "sheets"},
          {"object", "objects"}, {"character", "characters"}, {"paragraph", "paragraphs"}};
      // Each attribute becomes a property: "page-count" turns into "page_count", loses the six
      // characters of "_count" and is stored as "pages". A name outside the table, such as
      // "non-whitespace-character-count", stays as "non_whitespace_character".
      for (const auto& a : e.attrs) {
        std::string key = a.local;
        for (char& c : key)
          if (c == '-') c = '_';
        if (key.ends_with("_count")) key.resize(key.size() - 6);
        for (auto [s, p] : kPlural)
          if (key == s) key = std::string(p);
        std::string v(base::trim_unicode_space(a.value));
        if (!v.empty()) m.properties[key] = v;
      }
      continue;
    }
    std::string v = element_text(e);
    if (v.empty()) continue;
    const std::string& n = e.local;
    // In ODF creator and date describe the last change, so they fill last_modified_by and
    // modified; the author comes from initial-creator and the creation time from creation-date.
    if (n == "title")
      m.title = v;
    else if (n == "subject")
      m.subject = v;
    else if (n == "description")
      m.description = v;
    else if (n == "language")
      m.language = v;
    else if (n == "generator")
      m.creator_tool = v;
    else if (n == "creation-date")
      m.created = v;
    else if (n == "date")
      m.modified = v;
    else if (n == "creator")
      m.last_modified_by = v;
    else if (n == "initial-creator")
      m.authors.push_back(v);
    else if (n == "keyword")
      m.keywords.push_back(v);
    else if (n == "editing-cycles")
      m.properties["editing_cycles"] = v;
    else if (n == "editing-duration")
      m.properties["editing_duration"] = v;
  }
  return m;
}

// Turns "2024:05:06 07:08:09" into "2024-05-06T07:08:09". Only the ten characters of the date have
// their colons replaced, and whatever follows the space is kept. Text shorter than 19 characters,
// or without a space at index 10, comes back merely trimmed.
std::string normalize_exif_datetime(std::string_view text) {
  std::string t(base::trim_unicode_space(text));
  if (t.size() >= 19 && t[10] == ' ') {
    std::string out = t.substr(0, 10);
    for (char& c : out)
      if (c == ':') c = '-';
    return out + "T" + t.substr(11);
  }
  return t;
}

// Reads the bytes as little-endian UTF-16 and returns UTF-8. Decoding stops at the first zero
// unit, and an odd last byte is ignored because n counts whole units.
std::string decode_xp_tag(std::string_view b) {
  std::string out;
  size_t n = b.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(b[2 * k]) |
                                 (static_cast<unsigned char>(b[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    if (u == 0) break;
    // A high surrogate is joined with the low one after it, and the extra ++k skips that second
    // unit. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char16_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        detail::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, since it has no valid UTF-8 form.
    detail::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// Runs with empty stages, so PDF and Markdown sources give an empty record here, while the other
// formats are read as usual.
DocumentMetadata extract_metadata(const ConvertSource& s, const std::optional<std::string>& password) {
  static const ConverterStages none;
  return extract_metadata(none, s, password);
}

DocumentMetadata extract_metadata(const ConverterStages& st, const ConvertSource& s,
                                  const std::optional<std::string>& password) {
  switch (s.format) {
    case InputFormat::docx:
    case InputFormat::pptx:
    case InputFormat::xlsx:
    case InputFormat::visio: return office_metadata(s.data());
    case InputFormat::image: return image_metadata(s.data());
    case InputFormat::pdf: return pdf_metadata(st, s, password);
    case InputFormat::md: {
      // The front matter belongs to the Markdown reader; without it there is nothing to read.
      if (!st.markdown_front_matter) return {};
      auto text = decode_for_metadata(s);
      if (!text) return {};
      return st.markdown_front_matter(*text).value_or(DocumentMetadata{});
    }
    case InputFormat::odt:
    case InputFormat::ods:
    case InputFormat::odp: {
      // A source that opens as a zip is read through meta.xml alone, and without that part the
      // record is empty. Anything else is decoded as text and parsed as a single XML document.
      if (auto za = ZipArchive::open(s.data())) {
        auto meta = read_part_limited(*za, "meta.xml");
        return meta ? read_odf_meta(*meta) : DocumentMetadata{};
      }
      auto text = decode_for_metadata(s);
      return text ? read_odf_meta(*text) : DocumentMetadata{};
    }
    case InputFormat::epub: return epub_metadata(s.data());
    default: return {};
  }
}

}  // namespace vellith
