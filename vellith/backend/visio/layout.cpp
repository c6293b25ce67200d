// One Visio page into its nodes: small text shapes snapped to connector ends as labels, the
// shape hierarchy rebuilt from geometry, texts in reading order, glued connectors as rows.
#include <algorithm>
#include <cmath>
#include <compare>
#include <map>

#include "vellith/backend/visio/visio.h"

namespace vellith::visio {

namespace {

// Compared with width times height, strictly: 0.7 by 0.7 (0.49) can be a label, 1.0 by 0.5 can't.
constexpr double kLabelArea = 0.5;
constexpr double kLabelSnap = 0.6;

struct Connector {
  std::optional<std::pair<double, double>> begin, end;
  std::string id;
};

// Orders NaN and signed zeros too. parse_number lets "nan" through, and a plain < on such values
// would break the ordering that std::stable_sort requires.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

// The y axis points up, so the middle lies below top by half the height.
std::pair<double, double> centre(const VisioShape& s) { return {s.left + s.width / 2, s.top - s.height / 2}; }

// Edges count as inside. A NaN coordinate fails the comparisons, so such a box holds nothing.
bool box_holds(const VisioShape& s, std::pair<double, double> p) {
  return s.left <= p.first && p.first <= s.left + s.width && s.top - s.height <= p.second && p.second <= s.top;
}

// Preorder: a shape's own text comes before its children's, and text that collapses to nothing is
// left out. endpoint_label relies on this when it takes the first entry.
void collect_shape_texts(const VisioShape& s, std::vector<std::string>& out) {
  std::string t = collapse_shape_whitespace(s.text);
  if (!t.empty()) out.push_back(std::move(t));
  for (const auto& c : s.children) collect_shape_texts(c, out);
}

std::vector<std::string> shape_texts(const VisioShape& s) {
  std::vector<std::string> out;
  collect_shape_texts(s, out);
  return out;
}

// Run after nesting, because adopted shapes are appended behind the children that the reader had
// already sorted.
void sort_recursively(std::vector<VisioShape>& shapes) {
  for (auto& s : shapes) sort_recursively(s.children);
  sort_reading_order(shapes);
}

// Both pointers lead into layout_page's page_list, so that list must not be sorted or resized
// while an index exists.
struct Indexed {
  const VisioShape* shape;
  const VisioShape* top;
};

// Every descendant keeps the same top-level shape. When an id occurs twice, the shape visited
// later replaces the earlier one.
void index_shapes(const VisioShape& s, const VisioShape* top, std::map<std::string, Indexed>& index) {
  index[s.id] = Indexed{&s, top};
  for (const auto& c : s.children) index_shapes(c, top, index);
}

struct Recorded {
  const VisioShape* shape;
  std::vector<std::string> texts;
};

void collect_page_texts(const VisioShape& s, std::vector<std::string>& texts, std::vector<Recorded>& connectors) {
  // A connector ends the descent: the texts of its whole subtree go to its table row and not among
  // the paragraphs.
  if (s.one_d) {
    connectors.push_back({&s, shape_texts(s)});
    return;
  }
  if (!s.text.empty()) texts.push_back(s.text);
  for (const auto& c : s.children) collect_page_texts(c, texts, connectors);
}

// Tries the glued shape's subtree first, then that of its top-level ancestor, then falls back to
// the id. Gluing to a textless part of a group labelled "Server" therefore gives "Server".
std::string endpoint_label(const std::map<std::string, Indexed>& index, const std::string& id) {
  auto it = index.find(id);
  if (it == index.end()) return "Shape " + id;
  auto own = shape_texts(*it->second.shape);
  if (!own.empty()) return own.front();
  auto top = shape_texts(*it->second.top);
  if (!top.empty()) return top.front();
  return "Shape " + id;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

// Higher tops come first, and equal tops go left to right. Tops must match exactly to count as one
// row: (top 10, left 1), (top 10, left 4), (top 8, left 0) is sorted order. Shapes equal in both
// keep their order.
void sort_reading_order(std::vector<VisioShape>& shapes) {
  std::stable_sort(shapes.begin(), shapes.end(), [](const VisioShape& a, const VisioShape& b) {
    if (std::strong_order(a.top, b.top) != 0) return total_less(b.top, a.top);
    return total_less(a.left, b.left);
  });
}

// Labels are removed first, then frames and containers are found on what remains, then the tree is
// built and sorted, and only then are pointers into it taken. On false, out is untouched.
bool layout_page(const std::string& name, std::vector<VisioShape> shapes, const detail::XmlDocument& page,
                 std::vector<DocNode>& out) {
  // Copies rather than pointers, because the label pass below moves the shapes into another
  // vector.
  std::vector<Connector> connectors;
  for (const auto& s : shapes)
    if (s.one_d) connectors.push_back({s.begin, s.end, s.id});

  // Labels: small free-standing texts near a connector end belong to that connector.
  std::map<std::string, std::vector<std::pair<double, std::string>>> labels;
  if (!connectors.empty()) {
    std::vector<VisioShape> kept;
    for (auto& s : shapes) {
      // Size cells that are missing read as 0, so a text shape without them has area 0 and still
      // qualifies.
      const bool candidate = !s.one_d && s.children.empty() && !s.text.empty() && s.width * s.height < kLabelArea;
      if (candidate) {
        const auto c = centre(s);
        const Connector* best = nullptr;
        double best_pos = 0, best_dist = 0;
        for (const auto& k : connectors)
          for (int end = 0; end < 2; ++end) {
            const auto& p = end == 0 ? k.begin : k.end;
            if (!p) continue;
            const double dist = std::hypot(p->first - c.first, p->second - c.second);
            // Written as a negation so that a NaN distance is rejected as well; exactly 0.6 is
            // accepted.
            if (!(dist <= kLabelSnap)) continue;
            // A strict comparison, so on a tie the earlier connector wins, and its begin point
            // wins over its end point.
            if (!best || dist < best_dist) {
              best = &k;
              best_dist = dist;
              best_pos = end == 0 ? 0.0 : 1.0;
            }
          }
        if (best) {
          // The position, 0 for begin and 1 for end, later sorts the labels along the connector.
          // The continue then keeps the shape out of the page's own texts.
          labels[best->id].emplace_back(best_pos, collapse_shape_whitespace(s.text));
          continue;
        }
      }
      kept.push_back(std::move(s));
    }
    shapes = std::move(kept);
  }

  // Frames hold most of the page; nothing nests into them.
  const size_t n = shapes.size();
  std::vector<std::pair<double, double>> centres(n);
  for (size_t i = 0; i < n; ++i) centres[i] = centre(shapes[i]);
  std::vector<bool> frame(n, false);
  // With a single shape both sides of the test below would be 0 and it would count as a frame.
  if (n >= 2)
    for (size_t i = 0; i < n; ++i) {
      if (shapes[i].one_d) continue;
      size_t b = 0;
      for (size_t k = 0; k < n; ++k)
        if (k != i && box_holds(shapes[i], centres[k])) ++b;
      // Integer form of b >= 0.6 * (n - 1). With 6 shapes the limit is 30, so holding the centres
      // of 3 of the other 5 makes a frame. Connectors count among the held shapes.
      frame[i] = 10 * b >= 6 * n - 6;
    }
  // Picks the smallest box that holds the shape's centre. A container must be strictly larger in
  // area, so following containers can't run in a circle.
  std::vector<std::optional<size_t>> container(n);
  for (size_t i = 0; i < n; ++i) {
    if (shapes[i].one_d) continue;
    const double area = shapes[i].width * shapes[i].height;
    std::optional<size_t> best;
    double best_area = 0;
    for (size_t k = 0; k < n; ++k) {
      if (k == i || shapes[k].one_d || frame[k]) continue;
      const double ka = shapes[k].width * shapes[k].height;
      if (!(ka > area) || !box_holds(shapes[k], centres[i])) continue;
      if (!best || ka < best_area) {
        best = k;
        best_area = ka;
      }
    }
    container[i] = best;
  }
  // Nesting: a shape goes to its container, or to the nearest ancestor still on the page.
  std::vector<bool> taken(n, false);
  std::vector<std::vector<size_t>> adopted(n);
  for (size_t i = 0; i < n; ++i) {
    if (!container[i]) continue;
    taken[i] = true;
    // The result depends on page order. Take A inside B inside C: if A comes before B, B is still
    // free and adopts A, then C adopts B. If B comes first, it's already taken when A is handled,
    // so A goes straight to C.
    size_t target = *container[i];
    size_t guard = 0;
    while (taken[target] && container[target] && guard++ < n) target = *container[target];
    adopted[target].push_back(i);
  }
  // Children lists are built from the deepest adoption first, so a moved shape carries what it adopted.
  std::vector<std::optional<VisioShape>> slots(n);
  for (size_t i = 0; i < n; ++i) slots[i] = std::move(shapes[i]);
  std::vector<bool> done(n, false);
  std::vector<VisioShape> page_list;
  // Takes itself as a parameter so that the lambda can recurse. The done flag is set before the
  // move, so no slot is moved out twice.
  auto finish = [&](auto&& self, size_t i) -> VisioShape {
    done[i] = true;
    VisioShape s = std::move(*slots[i]);
    for (size_t c : adopted[i])
      if (!done[c]) s.children.push_back(self(self, c));
    return s;
  };
  for (size_t i = 0; i < n; ++i)
    if (!taken[i]) page_list.push_back(finish(finish, i));
  // Must come before the pointers in recorded and index are taken, since sorting moves the shapes.
  sort_recursively(page_list);

  std::vector<std::string> texts;
  std::vector<Recorded> recorded;
  for (const auto& s : page_list) collect_page_texts(s, texts, recorded);

  // Maps from a connector's id to the id of the shape its end is glued to. If several Connect
  // elements name the same end, the last one wins.
  std::map<std::string, std::string> begin_glue, end_glue;
  for (uint32_t i = 1; i < page.nodes.size(); ++i) {
    const auto& e = page.nodes[i];
    if (e.kind != detail::XmlNodeKind::element || e.local != "Connect") continue;
    const auto* from = e.attr("FromSheet");
    const auto* cell = e.attr("FromCell");
    const auto* to = e.attr("ToSheet");
    if (!from || !cell || !to) continue;
    if (cell->value == "EndX")
      end_glue[from->value] = to->value;
    else if (cell->value == "BeginX")
      begin_glue[from->value] = to->value;
  }
  std::map<std::string, Indexed> index;
  for (const auto& s : page_list) index_shapes(s, &s, index);
  // Puts begin labels before end labels; stable, so labels at the same end stay in page order.
  for (auto& [id, list] : labels)
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return total_less(a.first, b.first); });

  struct Row {
    std::string from, to, label;
  };
  std::vector<Row> rows;
  for (const auto& r : recorded) {
    const std::string& id = r.shape->id;
    auto b = begin_glue.find(id);
    auto e = end_glue.find(id);
    // One glued end is enough for a row; the cell of the other end is then empty.
    if (b == begin_glue.end() && e == end_glue.end()) continue;
    std::vector<std::string> parts = r.texts;
    if (auto l = labels.find(id); l != labels.end())
      for (const auto& [pos, text] : l->second) parts.push_back(text);
    rows.push_back({b != begin_glue.end() ? endpoint_label(index, b->second) : std::string(),
                    e != end_glue.end() ? endpoint_label(index, e->second) : std::string(), join(parts)});
  }
  if (texts.empty() && rows.empty()) return false;

  out.push_back(node::Heading{name, 1});
  for (auto& t : texts) out.push_back(node::Paragraph{std::move(t)});
  if (!rows.empty()) {
    // One labelled row adds the third column to all of them, so every row has as many cells as the
    // header.
    const bool with_label = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.label.empty(); });
    TableRecord t;
    t.rows.push_back(with_label ? std::vector<std::string>{"From", "To", "Label"}
                                : std::vector<std::string>{"From", "To"});
    for (auto& r : rows) {
      std::vector<std::string> row{std::move(r.from), std::move(r.to)};
      if (with_label) row.push_back(std::move(r.label));
      t.rows.push_back(std::move(row));
    }
    out.push_back(node::Table{std::move(t)});
  }
  return true;
}

}  // namespace vellith::visio
