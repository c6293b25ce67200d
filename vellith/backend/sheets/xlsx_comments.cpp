/*
 * Turns the comment parts behind a worksheet into text lines tied to cells. sheet_comments drives
 * the work: it follows the sheet's relationships, parses the notes, then the conversations, and
 * merges the two by cell reference. Messages have their times normalised while being parsed and
 * are put in display order once grouped by cell, so the merge gets finished threads. The persons
 * map must be built beforehand with read_persons, since messages carry only a person id. XML that
 * does not parse yields an empty result, not an error.
 */
#include "vellith/backend/sheets/xlsx_comments.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "base/unicode_space.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith::sheets {

namespace {

std::string folder_of(std::string_view part) {
  std::size_t s = part.rfind('/');
  return s == std::string_view::npos ? std::string() : std::string(part.substr(0, s));
}

}  // namespace

// Formatted text is split over several t elements, so the pieces are joined in document order
// before the ends are trimmed. A note without a ref is still returned, with an empty one.
std::vector<LegacyComment> read_legacy_comments(std::string_view xml) {
  std::vector<LegacyComment> out;
  auto doc = detail::parse_xml_document(xml);
  if (!doc) return out;
  // authorId is a zero-based position in this list, so an author element without text still adds
  // an empty entry. Skipping it would shift the later names: with ["", "Ann"], authorId 1 must
  // give Ann.
  std::vector<std::string> authors;
  if (uint32_t list = first_in_subtree(*doc, 0, "authors"); list != kNoNode)
    for (uint32_t a : doc->child_elements(list))
      if (doc->nodes[a].local == "author") authors.emplace_back(node_text(*doc, a).value_or(""));
  for (uint32_t c = 0; c < doc->nodes.size(); ++c) {
    if (!is_element(*doc, c, "comment")) continue;
    LegacyComment note;
    if (const detail::XmlAttrValue* ref = any_attr(*doc, c, "ref")) note.ref = *ref;
    if (const detail::XmlAttrValue* aid = any_attr(*doc, c, "authorId"))
      if (auto i = parse_strict_u64(*aid); i && *i < authors.size()) note.author = authors[*i];
    std::string body;
    for (uint32_t n = c; n < doc->nodes[c].subtree_end; ++n)
      if (is_element(*doc, n, "t"))
        if (auto t = node_text(*doc, n)) body += *t;
    note.text = std::string(base::trim_unicode_space(body));
    out.push_back(std::move(note));
  }
  return out;
}

// The fraction is cut or zero-padded to three characters: "10:20:30Z" gives "10:20:30.000+00:00"
// and "10:20:30.1234567Z" gives "10:20:30.123+00:00". The fixed width matters because
// order_comment_thread compares times as strings.
std::string normalise_comment_time(std::string_view dt) {
  std::string suffix;
  if (dt.ends_with('Z')) {
    dt.remove_suffix(1);
    suffix = "+00:00";
  }
  std::size_t dot = dt.find('.');
  std::string_view head = dt.substr(0, dot);
  std::string fraction(dot == std::string_view::npos ? std::string_view() : dt.substr(dot + 1, 3));
  fraction.resize(3, '0');
  return fmt::format("{}.{}{}", head, fraction, suffix);
}

Persons read_persons(std::string_view xml) {
  Persons out;
  auto doc = detail::parse_xml_document(xml);
  if (!doc) return out;
  for (uint32_t n = 0; n < doc->nodes.size(); ++n) {
    if (!is_element(*doc, n, "person")) continue;
    const detail::XmlAttrValue* id = any_attr(*doc, n, "id");
    const detail::XmlAttrValue* name = any_attr(*doc, n, "displayName");
    // A person lacking either attribute is left out, and their messages then show "Unknown". A
    // repeated id keeps the last name.
    if (id && name) out[*id] = *name;
  }
  return out;
}

ThreadedComments read_threaded_comments(std::string_view xml, const Persons& persons) {
  ThreadedComments out;
  auto doc = detail::parse_xml_document(xml);
  if (!doc) return out;
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<ThreadedComment>> groups;
  for (uint32_t n = 0; n < doc->nodes.size(); ++n) {
    if (!is_element(*doc, n, "threadedComment")) continue;
    const detail::XmlAttrValue* ref = any_attr(*doc, n, "ref");
    if (!ref) continue;
    ThreadedComment m;
    m.author = "Unknown";
    if (const detail::XmlAttrValue* pid = any_attr(*doc, n, "personId"))
      if (auto it = persons.find(*pid); it != persons.end()) m.author = it->second;
    if (uint32_t t = first_in_subtree(*doc, n, "text"); t != kNoNode) m.text = node_text(*doc, t).value_or("");
    if (const detail::XmlAttrValue* dt = any_attr(*doc, n, "dT")) m.time = normalise_comment_time(*dt);
    if (const detail::XmlAttrValue* id = any_attr(*doc, n, "id")) m.id = *id;
    if (const detail::XmlAttrValue* parent = any_attr(*doc, n, "parentId")) m.parent_id = *parent;
    auto [it, fresh] = groups.try_emplace(*ref);
    if (fresh) order.push_back(*ref);
    it->second.push_back(std::move(m));
  }
  for (const auto& ref : order) out[ref] = order_comment_thread(groups[ref]);
  return out;
}

// Walks the reply tree with an explicit stack. Take B at 09:00, A at 10:00 and C replying to B:
// the stack starts as [A, B], B is popped and pushes C, C is popped next, then A, giving B, C, A.
std::vector<ThreadMessage> order_comment_thread(const std::vector<ThreadedComment>& messages) {
  std::unordered_set<std::string> known;
  for (const auto& m : messages)
    if (m.id && !m.id->empty()) known.insert(*m.id);
  std::unordered_map<std::string, std::vector<std::size_t>> children;
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    // A reply whose parent is not in this group becomes a root, so it still appears. Empty ids are
    // not added to known, so an empty parentId ends up there too.
    if (m.parent_id && known.contains(*m.parent_id)) {
      children[*m.parent_id].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  auto key = [&](std::size_t i) {
    const auto& m = messages[i];
    // false sorts before true, which puts timed messages ahead of timeless ones. The index makes
    // each key unique, so ties follow document order.
    return std::tuple(!m.time.has_value(), m.time ? std::string_view(*m.time) : std::string_view(), i);
  };
  auto descending = [&](std::vector<std::size_t> list) {
    // Latest first, because the stack is popped from the back and the earliest message must come
    // out first.
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
    return list;
  };
  std::vector<bool> done(messages.size(), false);
  std::vector<ThreadMessage> out;
  std::vector<std::size_t> stack = descending(roots);
  while (!stack.empty()) {
    std::size_t i = stack.back();
    stack.pop_back();
    // Messages sharing an id look up the same children, so a reply can be pushed twice; this check
    // keeps it to one output.
    if (done[i]) continue;
    done[i] = true;
    out.push_back(ThreadMessage{messages[i].author, messages[i].text, messages[i].time});
    if (messages[i].id)
      if (auto it = children.find(*messages[i].id); it != children.end())
        for (std::size_t c : descending(it->second)) stack.push_back(c);
  }
  // A message in a loop of parent ids is not a root, so the walk can miss it; without this pass it
  // would be lost.
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (!done[i]) out.push_back(ThreadMessage{messages[i].author, messages[i].text, messages[i].time});
  return out;
}

std::vector<CellComment> sheet_comments(const OoxmlPackage& package, std::string_view sheet_part,
                                        const std::vector<Relationship>& sheet_rels, const Persons& persons) {
  const std::string folder = folder_of(sheet_part);
  std::vector<LegacyComment> notes;
  for (const auto& rel : sheet_rels) {
    if (rel.external || !rel.type.ends_with("/comments")) continue;
    if (auto text = read_xml_part(package, resolve_relationship_target(folder, rel.target)))
      for (auto& n : read_legacy_comments(*text)) notes.push_back(std::move(n));
  }
  // Conversations only replace the lines of existing notes, so without notes there is nothing to
  // attach them to.
  if (notes.empty()) return {};
  // The conversations of this sheet are the part its own relationship names (a workbook whose
  // first sheet is a chart sheet numbers its parts differently from its worksheets).
  ThreadedComments threads;
  for (const auto& rel : sheet_rels) {
    if (rel.external || !rel.type.ends_with("/threadedComment")) continue;
    if (auto text = read_xml_part(package, resolve_relationship_target(folder, rel.target)))
      threads = read_threaded_comments(*text, persons);
    break;
  }
  struct Entry {
    CellComment comment;
    std::size_t line = 0;
  };
  std::vector<Entry> entries;
  for (const auto& note : notes) {
    if (note.ref.find('!') != std::string::npos) continue;
    auto region = parse_range_reference(note.ref);
    if (!region) continue;
    auto add = [&](std::size_t line, std::string text) {
      entries.push_back(Entry{CellComment{note.ref, region->first_row, region->first_col, std::move(text)}, line});
    };
    // The reference text must match exactly for a conversation to be used. Its messages then stand
    // in for the note's own author and text.
    if (auto it = threads.find(note.ref); it != threads.end() && !it->second.empty()) {
      for (std::size_t k = 0; k < it->second.size(); ++k) {
        const ThreadMessage& m = it->second[k];
        add(k, m.time ? fmt::format("[author: {}, time: {}]: {}", m.author, *m.time, m.text)
                      : fmt::format("[author: {}]: {}", m.author, m.text));
      }
    } else {
      add(0, fmt::format("[author: {}]: {}", note.author, note.text));
    }
  }
  // The line number keeps a conversation in reply order within its cell. Notes that tie on all
  // three values stay in the order they were read.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tuple(a.comment.row, a.comment.col, a.line) < std::tuple(b.comment.row, b.comment.col, b.line);
  });
  std::vector<CellComment> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.comment));
  return out;
}

}  // namespace vellith::sheets
