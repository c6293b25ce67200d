// One line of reference text from an `element-citation`, in a fixed house style.
#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/jats/jats.h"

namespace vellith::jats {

namespace {
// The element's leading text, line feeds as spaces, trimmed.
std::string own_text(const XmlDocument& x, Node n) {
  // Null means there is no leading text, and callers get an empty string, which they treat as a
  // missing field.
  const std::string* t = leading_text(x, n);
  if (!t) return {};
  std::string s = *t;
  for (char& ch : s)
    if (ch == '\n') ch = ' ';
  return std::string(base::trim_unicode_space(s));
}

std::string child_own_text(const XmlDocument& x, Node n, std::string_view name) {
  auto c = first_child_named(x, n, name);
  return c ? own_text(x, *c) : std::string();
}

// Strips trailing spaces and full stops, so the next part can attach its own punctuation without
// doubling it: "Nature. " becomes "Nature".
void cut(std::string& out) {
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
}

// Changes only the bytes a to z, so multi-byte UTF-8 characters pass through intact.
std::string upper_ascii(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}
}  // namespace

// Collects the fields first and then joins them in a fixed order: authors, title, source,
// publisher, volume, pages, year, identifiers. Empty fields are left out along with their
// punctuation.
std::string jats_citation_text(const XmlDocument& x, Node citation) {
  std::vector<std::string> names;
  // Names are taken at any depth, so those inside a group element count too, and they keep
  // document order.
  for (Node i = citation + 1; i < x.nodes[citation].subtree_end; ++i) {
    if (!is_named(x, i, "name")) continue;
    std::string sur = child_own_text(x, i, "surname"), given = child_own_text(x, i, "given-names");
    std::string n = sur;
    if (!sur.empty() && !given.empty()) n.push_back(' ');
    n += given;
    if (!n.empty()) names.push_back(std::move(n));
  }
  if (auto etal = detail::xml::first_descendant(x, citation, "etal")) {
    const std::string* t = leading_text(x, *etal);
    std::string_view v = t ? base::trim_unicode_space(*t) : std::string_view();
    names.push_back(v.empty() ? "et al." : std::string(v));
  }
  std::string authors;
  for (const auto& n : names) authors += (authors.empty() ? "" : ", ") + n;

  std::string title;
  bool found_title = false;
  // The order of this list is the preference, not the order in the document: an article-title wins
  // over a chapter-title that comes earlier.
  for (const char* name : {"article-title", "chapter-title", "data-title", "issue-title", "part-title", "trans-title"})
    if (auto c = first_child_named(x, citation, name)) {
      title = jats_node_text(x, *c);
      found_title = true;
      break;
    }
  // Tests the flag rather than the text, so a title element that is present but empty does not
  // bring in the citation's own text.
  if (!found_title) title = own_text(x, citation);

  std::string source = child_own_text(x, citation, "source"), year = child_own_text(x, citation, "year");
  std::string pub = child_own_text(x, citation, "publisher-name"), loc = child_own_text(x, citation, "publisher-loc");
  std::string volume = child_own_text(x, citation, "volume");

  std::string ids;
  for (Node c : x.child_elements(citation)) {
    if (!is_named(x, c, "pub-id")) continue;
    const auto* a = x.nodes[c].attr("assigning-authority");
    // The assigning authority takes precedence as the label over the identifier type. An
    // identifier with neither attribute, or with no text, is dropped.
    if (!a) a = x.nodes[c].attr("pub-id-type");
    std::string text = own_text(x, c);
    if (!a || text.empty()) continue;
    std::string label = a->value;
    for (char& ch : label)
      if (ch == '\n') ch = ' ';
    label = upper_ascii(std::string(base::trim_unicode_space(label)));
    ids += (ids.empty() ? "" : ", ") + fmt::format("{}: {}", label, text);
  }

  std::string pages;
  // An elocation-id takes the place of a page range. Otherwise the first page is used, and a last
  // page counts only beside it, joined by an en dash: 3 and 9 give "3–9".
  if (auto e = first_child_named(x, citation, "elocation-id")) {
    pages = own_text(x, *e);
  } else if (auto f = first_child_named(x, citation, "fpage")) {
    pages = own_text(x, *f);
    std::string l = child_own_text(x, citation, "lpage");
    if (!l.empty()) pages += "\xE2\x80\x93" + l;
  }

  std::string out;
  if (!authors.empty()) {
    while (!authors.empty() && authors.back() == '.') authors.pop_back();
    out += authors + ". ";
  }
  if (!title.empty()) out += std::string(base::trim_unicode_space(title)) + ". ";
  if (!source.empty()) out += source + ". ";
  if (!pub.empty()) {
    if (!loc.empty()) out += fmt::format("{}: ", loc);
    out += pub + ". ";
  }
  // From here on each part first cuts the ending of the one before. Source "Nature", volume 12,
  // pages 3–9 and year 2001 grow from "Nature. " to "Nature 12. ", then "Nature 12:3–9. " and
  // finally "Nature 12:3–9 (2001).".
  if (!volume.empty()) {
    cut(out);
    out += fmt::format(" {}. ", volume);
  }
  if (!pages.empty()) {
    cut(out);
    // After a volume the pages follow a colon; otherwise a space parts them from what went before.
    out += volume.empty() ? (out.empty() ? "" : " ") : ":";
    out += pages + ". ";
  }
  if (!year.empty()) {
    cut(out);
    out += fmt::format(" ({}).", year);
  }
  if (!ids.empty()) {
    // Cutting the full stop after the year and adding it back keeps a single one, whichever part
    // came last.
    cut(out);
    out += ". " + ids;
  }
  return out;
}

}  // namespace vellith::jats
