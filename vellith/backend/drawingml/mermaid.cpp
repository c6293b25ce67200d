// Connector diagrams as mermaid flowcharts: every connector must join two labelled shapes by
// their glue ids, or there is no graph and the picture stays alone.
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/drawingml/drawingml.h"
#include "vellith/env.h"

namespace vellith::drawingml {

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The label ends up between quotes on a single line of the graph, so a line break becomes a space
// and a quote becomes an entity. A plain # is escaped because it opens such entities. One pass
// over the input leaves the inserted # signs alone: A "b" #1 becomes A #quot;b#quot; #35;1.
std::string escape_label(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n' || c == '\r')
      out += ' ';
    else if (c == '"')
      out += "#quot;";
    else if (c == '#')
      out += "#35;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// The geometry name counts as well as the flag, so an ordinary shape drawn as a line has to be
// joined at both ends too.
bool is_connector_shape(const ShapeRecord& r) {
  return r.is_connector || r.geometry == "straightConnector1" || r.geometry == "line" ||
         r.geometry.starts_with("bentConnector") || r.geometry.starts_with("curvedConnector");
}

bool is_labelled_shape(const ShapeRecord& r) { return !is_connector_shape(r) && !r.texts.empty(); }

// The result may be empty or start with a digit, which the caller must check: "Box 1" gives
// "Box1", "1st" stays "1st".
std::string mermaid_id_base(std::string_view name) {
  std::string out;
  for (char c : name)
    if (ascii_letter(c) || (c >= '0' && c <= '9') || c == '_') out += c;
  return out;
}

// The graph is all or nothing: each failure returns a reason and no code. The lists hold pointers
// into picture.shapes, which stays untouched throughout.
MermaidResult connectors_to_mermaid_result(const DrawingPicture& picture) {
  std::vector<const ShapeRecord*> connectors, labelled;
  for (const auto& s : picture.shapes) {
    if (is_connector_shape(s))
      connectors.push_back(&s);
    else if (is_labelled_shape(s))
      labelled.push_back(&s);
  }
  if (connectors.empty()) return {std::nullopt, "no connectors"};
  if (labelled.empty()) return {std::nullopt, "no labelled shapes"};
  // Repeated names extend ids by one counter per clash, so ids (and the graph) grow with the
  // square of the repeats; past this many shapes a graph is unreadable anyway.
  if (connectors.size() + labelled.size() > kMaxMermaidShapes)
    return {std::nullopt, fmt::format("more than {} connectors and labelled shapes", kMaxMermaidShapes)};

  std::vector<std::string> ids;
  std::unordered_set<std::string> given;
  // Per first candidate, how far its chain of extensions has been walked: every id before that
  // point is taken already, and ids are never given back.
  std::unordered_map<std::string, std::pair<std::string, int>> chains;
  for (size_t i = 0; i < labelled.size(); ++i) {
    const auto* s = labelled[i];
    const std::string base = s->name ? mermaid_id_base(*s->name) : std::string();
    // An id has to start with a letter. A shape named "1st" with id 7 therefore becomes S7, and
    // without an id its index among the labelled shapes is used.
    const std::string first =
        !base.empty() && ascii_letter(base.front())
            ? base
            : fmt::format("S{}", s->id ? static_cast<uint64_t>(*s->id) : static_cast<uint64_t>(i));
    // Suffixes pile up on the last candidate: three shapes named "Box" become Box, Box_2 and
    // Box_2_3.
    std::string candidate = first;
    int counter = 2;
    if (auto it = chains.find(first); it != chains.end()) {
      candidate = it->second.first;
      counter = it->second.second;
    }
    while (given.count(candidate)) candidate += fmt::format("_{}", counter++);
    given.insert(candidate);
    // The chain keeps its copy before the push_back below moves the candidate away.
    chains[first] = {candidate, counter};
    ids.push_back(std::move(candidate));
  }
  std::vector<std::string> nodes;
  nodes.reserve(labelled.size());
  for (size_t i = 0; i < labelled.size(); ++i) {
    std::string label;
    for (const auto& t : labelled[i]->texts) {
      if (!label.empty()) label += ' ';
      label += t;
    }
    nodes.push_back(fmt::format("{}[\"{}\"]", ids[i], escape_label(label)));
  }

  std::unordered_map<uint32_t, size_t> by_id;  // the first labelled shape of each id
  for (size_t i = 0; i < labelled.size(); ++i)
    if (labelled[i]->id) by_id.emplace(*labelled[i]->id, i);
  auto find = [&](std::optional<uint32_t> id) -> std::optional<size_t> {
    if (!id) return std::nullopt;
    auto it = by_id.find(*id);
    return it == by_id.end() ? std::nullopt : std::optional<size_t>(it->second);
  };
  std::string text = "flowchart TD\n";
  std::vector<bool> used(labelled.size(), false);
  for (const auto* c : connectors) {
    auto start = find(c->start_connection), end = find(c->end_connection);
    // A single connector with a loose end gives up the graph, since leaving it out would show
    // fewer links than the picture.
    if (!start || !end) {
      const std::string name = c->name ? *c->name : c->id ? fmt::format("#{}", *c->id) : "a line";
      return {std::nullopt, fmt::format("connector `{}` has no connection sites to labelled shapes", name)};
    }
    const bool head = c->head_end == LineEndKind::arrow, tail = c->tail_end == LineEndKind::arrow;
    size_t a = *start, b = *end;
    const char* arrow = "---";
    if (head && tail) {
      arrow = "<-->";
    } else if (head) {
      // The head sits at the start of the connector, so the ends are swapped to let the arrow
      // point to it: from A to B with only a head gives B --> A.
      std::swap(a, b);
      arrow = "-->";
    } else if (tail) {
      arrow = "-->";
    }
    text += fmt::format("  {} {} {}\n", nodes[a], arrow, nodes[b]);
    used[a] = used[b] = true;
  }
  // Shapes that no connector touches are listed alone, so their labels are not lost.
  for (size_t i = 0; i < labelled.size(); ++i)
    if (!used[i]) text += fmt::format("  {}\n", nodes[i]);
  text.resize(base::trim_unicode_space_end(text).size());
  return {DiagramCode{"mermaid", std::move(text)}, {}};
}

std::optional<DiagramCode> connectors_to_mermaid(const DrawingPicture& picture, bool keep_connector_pictures) {
  if (keep_connector_pictures) return std::nullopt;
  auto r = connectors_to_mermaid_result(picture);
  if (!r.code && debug_enabled())
    std::fprintf(stderr, "docx drawingml: no mermaid graph extracted \u2014 %s; the picture stays\n",
                 r.failure.c_str());
  // r.code is a member, which a plain return would copy; the move hands over the text.
  return std::move(r.code);
}

}  // namespace vellith::drawingml
