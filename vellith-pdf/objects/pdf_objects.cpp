/*
 * Wraps qpdf handles in readers that turn exceptions and wrong types into null, zero, empty or
 * nullopt, and builds stream decoding, page lookup and document loading on them. Loading parses
 * the bytes, builds a page list and reads the first few pages; if they have no content, it tries
 * again with a rewritten xref table and then with corrected stream lengths. Page lookup descends
 * the tree by its counts and changes for good to a full walk once those counts prove wrong. The
 * page state is shared by copies of a list and guarded by a mutex, and it points to a document
 * that must outlive it.
 */
#include "vellith-pdf/objects/pdf_objects.h"
#include "vellith-pdf/objects/object_model.h"

#include <zlib.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace vellith::pdf {

namespace {

struct CapExceeded : std::runtime_error {
  CapExceeded() : std::runtime_error("stream too large") {}
};

// Collects piped stream data and stops the pipe once the cap is reached.
class CappedSink final : public Pipeline {
 public:
  explicit CappedSink(size_t cap) : Pipeline("vellith-capped", nullptr), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    // The sum of held and new bytes is tested before appending, so `out` stays within the cap and
    // `cap_ - out.size()` cannot wrap. With a cap of 10, 8 bytes held and 5 arriving, 2 are kept
    // and then the exception ends the pipe.
    if (out.size() + len > cap_) {
      out.append(reinterpret_cast<const char*>(data), cap_ - out.size());
      throw CapExceeded();
    }
    out.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  std::string out;

 private:
  size_t cap_;
};

// qpdf names dictionary keys with their slash, while callers here pass them without it: "Kids"
// becomes "/Kids".
std::string key_of(std::string_view key) {
  std::string k;
  k.reserve(key.size() + 1);
  k.push_back('/');
  k.append(key);
  return k;
}

}  // namespace

// The type tests ask isInitialized first because a default-made handle holds no object. Asking for
// the type may resolve a reference, which can throw on damaged files, so a failure reads as "not
// that type".
bool is_present(Obj o) {
  try {
    return o.isInitialized() && !o.isNull();
  } catch (...) {
    return false;
  }
}

Obj resolve(Obj o) {
  // qpdf resolves references lazily; a dangling reference reads as null.
  return o;
}

std::optional<ObjId> object_id(Obj o) {
  try {
    if (!o.isInitialized() || !o.isIndirect()) return std::nullopt;
    return ObjId{static_cast<uint32_t>(o.getObjectID()), static_cast<uint16_t>(o.getGeneration())};
  } catch (...) {
    return std::nullopt;
  }
}

bool is_dict(Obj o) {
  try {
    return o.isInitialized() && o.isDictionary();
  } catch (...) {
    return false;
  }
}
bool is_stream(Obj o) {
  try {
    return o.isInitialized() && o.isStream();
  } catch (...) {
    return false;
  }
}
bool is_array(Obj o) {
  try {
    return o.isInitialized() && o.isArray();
  } catch (...) {
    return false;
  }
}
bool is_name(Obj o) {
  try {
    return o.isInitialized() && o.isName();
  } catch (...) {
    return false;
  }
}
bool is_string(Obj o) {
  try {
    return o.isInitialized() && o.isString();
  } catch (...) {
    return false;
  }
}
bool is_number(Obj o) {
  try {
    return o.isInitialized() && o.isNumber();
  } catch (...) {
    return false;
  }
}
bool is_int(Obj o) {
  try {
    return o.isInitialized() && o.isInteger();
  } catch (...) {
    return false;
  }
}

Obj as_dict(Obj o) {
  try {
    if (!o.isInitialized()) return Obj::newNull();
    if (o.isDictionary()) return o;
    if (o.isStream()) return o.getDict();
  } catch (...) {}
  return Obj::newNull();
}

// Goes through as_dict, so a stream can be passed as well as a dictionary. A missing key, a wrong
// type and a failed read all give the same null object, which lets callers chain lookups without
// checks in between.
Obj dict_get(Obj dict, std::string_view key) {
  try {
    Obj d = as_dict(dict);
    if (!d.isDictionary()) return Obj::newNull();
    return d.getKey(key_of(key));
  } catch (...) {
    return Obj::newNull();
  }
}

Obj dict_get_resolved_value(Obj dict, std::string_view key) { return dict_get(dict, key); }

std::optional<std::string> name_of(Obj o) {
  try {
    if (!o.isInitialized() || !o.isName()) return std::nullopt;
    std::string n = o.getName();
    if (!n.empty() && n[0] == '/') n.erase(0, 1);
    return n;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> string_of(Obj o) {
  try {
    if (!o.isInitialized() || !o.isString()) return std::nullopt;
    return o.getStringValue();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<double> object_number(Obj o) {
  try {
    if (!o.isInitialized()) return std::nullopt;
    if (o.isInteger()) return static_cast<double>(o.getIntValue());
    if (o.isReal()) {
      // Reals keep their decimal text, so 0.1 reads as exactly 0.1.
      std::string t = o.getRealValue();
      double v = 0;
      const char* b = t.data();
      const char* e = b + t.size();
      // from_chars rejects a leading plus sign, so it is stepped over: "+.5" is parsed as ".5".
      if (b != e && *b == '+') ++b;
      auto r = std::from_chars(b, e, v);
      // The text must be consumed to its end. Otherwise a malformed real would yield just its
      // leading part, so qpdf's own conversion is used instead.
      if (r.ec == std::errc() && r.ptr == e) return v;
      return o.getNumericValue();
    }
  } catch (...) {}
  return std::nullopt;
}

std::optional<int64_t> object_int(Obj o) {
  try {
    if (o.isInitialized() && o.isInteger()) return o.getIntValue();
  } catch (...) {}
  return std::nullopt;
}

// Casting an out-of-range double to an integer is undefined behaviour, so the limits are tested
// first. The literal is 2^63, the first double above the int64 range, hence `>=` and not `>`.
int64_t trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// If an item fails to read, the items gathered before it are still returned.
std::vector<Obj> array_items(Obj o) {
  std::vector<Obj> out;
  try {
    if (!o.isInitialized() || !o.isArray()) return out;
    int n = o.getArrayNItems();
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(o.getArrayItem(i));
  } catch (...) {}
  return out;
}

// A bad index, a non-array and a non-number all give 0, so callers cannot tell them from a stored
// zero. Reals are rounded through float while integers are not: 0.1 comes back as about
// 0.1000000015, unlike the value from object_number.
double array_number(Obj arr, size_t index) {
  try {
    if (!arr.isInitialized() || !arr.isArray() || index >= static_cast<size_t>(arr.getArrayNItems())) return 0;
    Obj e = arr.getArrayItem(static_cast<int>(index));
    if (e.isInteger()) return static_cast<double>(e.getIntValue());
    if (e.isReal()) return static_cast<double>(static_cast<float>(e.getNumericValue()));
  } catch (...) {}
  return 0;
}

// Items that are not numbers are dropped rather than replaced, so later values move up: [1 /X 2]
// gives {1, 2}. Callers that depend on positions must check the size.
std::vector<float> array_numbers_f32(Obj arr) {
  std::vector<float> out;
  for (Obj e : array_items(arr)) {
    if (auto v = object_number(e)) out.push_back(static_cast<float>(*v));
  }
  return out;
}

std::vector<std::pair<std::string, Obj>> dict_items(Obj dict) {
  std::vector<std::pair<std::string, Obj>> out;
  try {
    Obj d = as_dict(dict);
    if (!d.isDictionary()) return out;
    for (auto& [k, v] : d.getDictAsMap()) {
      // An entry whose value is null counts as absent, in line with dict_get, which gives null for
      // a missing key.
      if (v.isNull()) continue;
      out.emplace_back(k.size() > 0 && k[0] == '/' ? k.substr(1) : k, v);
    }
  } catch (...) {}
  return out;
}

std::optional<std::string> stream_data_decoded(Obj stream) {
  if (!is_stream(stream)) return std::nullopt;
  CappedSink sink(kMaxStreamBytes);
  try {
    Obj s = stream;
    bool filtered = false;
    bool ok = s.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
    if (!ok) return std::nullopt;
    // A filter the object model does not know leaves the data encoded.
    if (!filtered) {
      Obj f = dict_get(stream, "Filter");
      // Data that passed through unfiltered is already plain when there is no Filter or the Filter
      // array is empty. With a real filter it is still encoded, and handing it out as decoded
      // would mislead the caller.
      if (is_present(f) && !(is_array(f) && array_items(f).empty())) return std::nullopt;
    }
    return std::move(sink.out);
  } catch (const CapExceeded&) {
    return std::move(sink.out);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> stream_data_raw(Obj stream) {
  if (!is_stream(stream)) return std::nullopt;
  try {
    Obj s = stream;
    auto buf = s.getRawStreamData();
    if (!buf) return std::string();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (...) {
    return std::nullopt;
  }
}

std::string inflate_stream(std::string_view compressed, size_t cap) {
  std::string out;
  z_stream zs{};
  // 15 window bits select the zlib format with its header and the full 32 KiB window; raw deflate
  // data is not accepted here.
  if (inflateInit2(&zs, 15) != Z_OK) return out;
  size_t pos = 0;
  constexpr size_t kStep = 65536;
  for (;;) {
    size_t before_in = pos;
    size_t before_out = out.size();
    if (out.size() >= cap) break;
    size_t room = std::min(kStep, cap - out.size());
    out.resize(before_out + room);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + pos));
    // avail_in is narrower than size_t on 64-bit platforms, so at most 1 GiB is offered per round.
    // `pos` moves on by what was consumed, and the next round offers the rest.
    zs.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size() - pos, 1u << 30));
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + before_out);
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t consumed = static_cast<size_t>(zs.next_in - reinterpret_cast<const Bytef*>(compressed.data())) - pos;
    pos += consumed;
    size_t produced = room - zs.avail_out;
    // The buffer was grown by `room` before the call and is cut back to what was written. If 65536
    // bytes were offered and avail_out is 60000 afterwards, 5536 new bytes stay. This runs before
    // the error test, so output made just before a failure is kept.
    out.resize(before_out + produced);
    if (rc != Z_OK) break;
    // A round that neither reads nor writes would repeat forever.
    if (produced == 0 && pos == before_in) break;
  }
  inflateEnd(&zs);
  return out;
}

std::optional<std::string> decode_stream_content(Obj stream) {
  if (!is_stream(stream)) return std::nullopt;
  Obj dict = as_dict(stream);
  bool predictor = false;
  Obj parms = dict_get(dict, "DecodeParms");
  if (is_dict(parms)) {
    auto p = object_int(dict_get(parms, "Predictor"));
    // Predictors from 2 up store transformed rows that must be undone after inflation.
    // inflate_stream does not do that, so such streams take the object model's route.
    predictor = p && *p >= 2;
  }
  Obj filter = dict_get(dict, "Filter");
  std::optional<std::string> single;
  if (is_name(filter)) {
    single = name_of(filter);
  } else if (is_array(filter)) {
    auto items = array_items(filter);
    if (items.size() == 1) single = name_of(items[0]);
  }
  if (!predictor && single && (*single == "FlateDecode" || *single == "Fl")) {
    if (auto raw = stream_data_raw(stream)) {
      std::string inflated = inflate_stream(*raw);
      // An empty result can mean damage at the very start or a stream that really is empty, so the
      // object model gets to decide. A partial result is accepted here as it is.
      if (!inflated.empty()) return inflated;
    }
    return stream_data_decoded(stream);
  }
  if (auto d = stream_data_decoded(stream)) return d;
  // As a last resort the stored bytes are returned, so the result may still be encoded, for
  // example image data under DCTDecode. A value from this function is no proof that decoding
  // worked.
  return stream_data_raw(stream);
}

std::unique_ptr<QPDF> new_object_model() {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  return q;
}

std::unique_ptr<QPDF> parse_pdf(const std::shared_ptr<const std::string>& bytes,
                                const std::optional<std::string>& password, bool* password_error) {
  if (password_error) *password_error = false;
  auto q = new_object_model();
  try {
    // qpdf reads from this buffer for as long as the document lives and makes no copy, so the
    // caller must keep `bytes` alive. The first argument is just the name qpdf uses in its
    // messages.
    q->processMemoryFile("document.pdf", bytes->data(), bytes->size(), password ? password->c_str() : nullptr);
    return q;
  } catch (const QPDFExc& e) {
    // Only a password error sets the flag; other failures also return nullptr but leave it false.
    if (password_error) *password_error = e.getErrorCode() == qpdf_e_password;
  } catch (...) {}
  return nullptr;
}

// Lazy page lookup and its caches, keyed by object number and generation. The methods here do not
// lock: PageList takes `mu` before calling them, and since the mutex is not recursive, they must
// not call back into PageList's locking methods.
struct PageList::State {
  struct Kid {
    ObjId id;
    uint64_t count = 0;  // 1 for a page
    bool leaf = false;
  };
  std::mutex mu;
  QPDF* q = nullptr;
  ObjId root{};
  bool has_root = false;
  uint64_t count = 0;
  bool walked = false;  // `flat` holds the whole tree
  std::vector<ObjId> flat;
  std::unordered_map<uint64_t, std::vector<Kid>> kids;  // by tree node

  // The generation fills the low 16 bits, so two different ids cannot share a key: object 5
  // generation 0 gives 327680, and generation 1 gives 327681.
  static uint64_t key(ObjId id) { return uint64_t{id.num} << 16 | id.gen; }

  Obj get(ObjId id) {
    try {
      return q->getObjectByID(static_cast<int>(id.num), id.gen);
    } catch (...) {
      return Obj::newNull();
    }
  }

  // A Type name decides on its own; the presence of a Kids array counts only when Type is missing.
  // A node typed Page is therefore a leaf even if it has Kids.
  static bool is_tree_node(Obj d) {
    auto type = name_of(dict_get(d, "Type"));
    if (type) return *type == "Pages";
    return is_array(dict_get(d, "Kids"));
  }

  // What one kid object is, looked at once per object however many kids name it: a tree of
  // 100,000 kids that all name one object (a page, or a damaged node) costs one look, not 100,000.
  struct KidKind {
    bool dict = false;              // a direct or dangling kid names no page object
    bool node = false;              // a tree node, else a page
    std::optional<uint64_t> count;  // a tree node's usable Count
  };
  std::unordered_map<uint64_t, KidKind> kinds;
  // The returned reference stays valid when later kids are added, because unordered_map does not
  // move its elements on a rehash.
  const KidKind& kind_of(Obj k, ObjId id) {
    auto [it, made] = kinds.try_emplace(key(id));
    if (made) {
      KidKind& kind = it->second;
      kind.dict = is_dict(k);
      kind.node = kind.dict && is_tree_node(k);
      if (kind.node) {
        auto c = object_int(dict_get(k, "Count"));
        if (c && *c >= 0 && static_cast<uint64_t>(*c) <= limits::kMaxPages) kind.count = static_cast<uint64_t>(*c);
      }
    }
    return it->second;
  }

  // The kids of a tree node with their page counts, read once; none when a kid tree node has no
  // usable Count (the tree must then be walked).
  const std::vector<Kid>* kids_of(ObjId node) {
    // Callers hold the returned pointer while other nodes are read, which works because map
    // elements keep their address. A nullptr result is not stored, unlike an empty table, which
    // means the node has no usable kids.
    if (auto it = kids.find(key(node)); it != kids.end()) return &it->second;
    std::vector<Kid> out;
    Obj n = get(node);
    for (Obj k : array_items(dict_get(n, "Kids"))) {
      auto id = object_id(k);
      if (!id) continue;
      const KidKind& kind = kind_of(k, *id);
      if (!kind.dict) continue;
      Kid kid{*id, 1, true};
      if (kind.node) {
        if (!kind.count) return nullptr;
        kid.count = *kind.count;
        kid.leaf = false;
      }
      out.push_back(kid);
      if (out.size() > limits::kMaxPages) return nullptr;
    }
    return &kids.emplace(key(node), std::move(out)).first->second;
  }

  // Running totals of a node's kid counts, made once.
  std::unordered_map<uint64_t, std::vector<uint64_t>> ends;
  const std::vector<uint64_t>& ends_of(ObjId node, const std::vector<Kid>& table) {
    auto [it, made] = ends.try_emplace(key(node));
    if (made) {
      uint64_t total = 0;
      it->second.reserve(table.size());
      // Kid counts 3, 1, 4 give the totals 3, 4, 8. The totals never fall, as the binary search in
      // descend requires.
      for (const Kid& k : table) it->second.push_back(total += k.count);
    }
    return it->second;
  }

  // Page i by descending the counts; none when they do not lead to a page.
  std::optional<ObjId> descend(uint64_t i) {
    ObjId node = root;
    std::vector<uint64_t> path{key(root)};
    for (int depth = 0; depth < limits::kMaxPageTreeDepth; ++depth) {
      const auto* table = kids_of(node);
      if (!table) return std::nullopt;
      bool down = false;
      // The kid holding page i: the first whose running total passes i (found by halving).
      const auto& ends = ends_of(node, *table);
      // With totals 3, 4, 8 and i = 5, the first total above 5 is at index 2. Subtracting the
      // total before it, 4, leaves i = 1 inside that kid. A kid with count 0 repeats the total
      // before it, so the search never stops on it.
      size_t first = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), i) - ends.begin());
      if (first < table->size()) i -= first == 0 ? 0 : ends[first - 1];
      for (size_t at = first; at < table->size(); ++at) {
        const Kid& k = (*table)[at];
        if (i >= k.count) {
          i -= k.count;
          continue;
        }
        if (k.leaf) return k.id;
        // Meeting an ancestor again means the tree loops; giving up here makes the caller walk the
        // tree.
        if (std::find(path.begin(), path.end(), key(k.id)) != path.end()) return std::nullopt;
        // A tree node whose kids do not add up to its Count: the counts cannot be trusted.
        const auto* below = kids_of(k.id);
        // The emptiness test must come before back(), which is undefined on an empty vector. The
        // root needs no such check here because the constructor has already compared its sum.
        if (!below || below->empty() || ends_of(k.id, *below).back() != k.count) return std::nullopt;
        path.push_back(key(k.id));
        node = k.id;
        down = true;
        break;
      }
      if (!down) return std::nullopt;
    }
    return std::nullopt;
  }

  // The whole tree in order: depth bounded, a node that is its own ancestor skipped.
  void walk() {
    if (walked) return;
    walked = true;
    flat.clear();
    if (!has_root) return;
    std::vector<uint64_t> path;
    // The lambda gets itself as an argument because it cannot name itself while its own type is
    // being deduced.
    auto visit = [&](auto& self, ObjId node, int depth) -> void {
      if (depth > limits::kMaxPageTreeDepth || flat.size() >= limits::kMaxPages) return;
      // `path` holds just the ancestors of the current node, since each visit pops its entry at
      // the end. A subtree named twice by different parents is thus listed twice, while a loop is
      // cut.
      if (std::find(path.begin(), path.end(), key(node)) != path.end()) return;
      path.push_back(key(node));
      for (Obj k : array_items(dict_get(get(node), "Kids"))) {
        auto id = object_id(k);
        if (!id) continue;
        const KidKind& kind = kind_of(k, *id);
        if (!kind.dict) continue;
        if (kind.node) {
          self(self, *id, depth + 1);
        } else {
          flat.push_back(*id);
        }
        if (flat.size() >= limits::kMaxPages) break;
      }
      path.pop_back();
    };
    visit(visit, root, 0);
    count = flat.size();
  }
};

PageList::PageList(QPDF& q) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.q = &q;
  try {
    Obj pages = dict_get(q.getTrailer().getKey("/Root"), "Pages");
    if (auto id = object_id(pages); id && is_dict(pages)) {
      s.root = *id;
      s.has_root = true;
      // The Count counts only when the root's kids add up to it (read once, with the root).
      auto c = object_int(dict_get(pages, "Count"));
      // A negative or oversized Count skips reading the kids and leads straight to the walk.
      const auto* table = c && *c >= 0 && static_cast<uint64_t>(*c) <= limits::kMaxPages ? s.kids_of(s.root) : nullptr;
      if (table && !table->empty() && s.ends_of(s.root, *table).back() == static_cast<uint64_t>(*c))
        s.count = static_cast<uint64_t>(*c);
      else
        s.walk();
    } else {
      // Without an indirect Pages dictionary the list is marked as walked with a count of 0, so it
      // is empty and no later call searches the tree.
      s.walked = true;
    }
  } catch (...) {
    s.walked = true;
  }
}

PageList PageList::with_objects(QPDF& q) const {
  PageList copy;
  copy.state_ = std::make_shared<State>();
  copy.state_->q = &q;
  if (!state_) {
    copy.state_->walked = true;
    return copy;
  }
  // Locks the source so its caches are copied in a consistent state; the copy is not yet visible
  // elsewhere and needs no lock. The caches hold ids and counts, not object handles, so they fit
  // another document made from the same bytes.
  std::lock_guard lock(state_->mu);
  State& c = *copy.state_;
  c.root = state_->root;
  c.has_root = state_->has_root;
  c.count = state_->count;
  c.walked = state_->walked;
  c.flat = state_->flat;
  c.kids = state_->kids;
  c.ends = state_->ends;
  c.kinds = state_->kinds;
  return copy;
}

size_t PageList::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mu);
  return static_cast<size_t>(state_->count);
}

ObjId PageList::operator[](size_t i) const {
  if (!state_) return {};
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (i >= s.count) return {};
  if (!s.walked) {
    if (auto id = s.descend(i)) return *id;
    s.walk();  // the counts do not add up: the walked tree decides from now on
  }
  // The walk may have found fewer pages than Count declared. If it declared 10 and 7 were found,
  // asking for page 8 gives {0, 0}.
  return i < s.flat.size() ? s.flat[i] : ObjId{};
}

std::vector<ObjId> PageList::all() const {
  std::vector<ObjId> out;
  // size() is asked again each round because the lookup in the body may trigger the walk and
  // shrink the list.
  for (size_t i = 0, n = size(); i < n && i < size(); ++i) {
    ObjId id = (*this)[i];
    if (id.num == 0) break;
    out.push_back(id);
  }
  return out;
}

std::vector<ObjId> page_ids(QPDF& q) { return PageList(q).all(); }

Obj fetch(QPDF& q, ObjId id) {
  try {
    return q.getObjectByID(static_cast<int>(id.num), id.gen);
  } catch (...) {
    return Obj::newNull();
  }
}

std::string page_content_bytes(QPDF& q, ObjId page) {
  std::string out;
  Obj p = fetch(q, page);
  Obj c = dict_get(p, "Contents");
  std::vector<Obj> streams;
  if (is_array(c)) {
    streams = array_items(c);
  } else if (is_present(c)) {
    streams.push_back(c);
  }
  for (Obj s : streams) {
    if (!is_stream(s)) continue;
    auto d = decode_stream_content(s);
    if (!d) continue;
    // A stream that would pass the cap is left out whole, and so are those after it, which avoids
    // ending in the middle of an operator.
    if (out.size() + d->size() > kMaxStreamBytes) break;
    out += *d;
    // Without a separator the last token of one stream could fuse with the first of the next: "q"
    // and "BT" would read as "qBT".
    out.push_back('\n');
  }
  return out;
}

namespace {

// Returns true and fills `result` when one of the first four pages has content. A document that
// parses but shows none goes to `first` if that is still free, so the earliest bytes that parsed
// win. Moving `q` leaves the QPDF object at its address, so the pointer inside `pages` stays
// valid.
bool try_load(const std::shared_ptr<const std::string>& bytes, const std::optional<std::string>& password,
              std::optional<LoadedPdf>& first, std::optional<LoadedPdf>& result) {
  auto q = parse_pdf(bytes, password);
  if (!q) return false;
  PageList pages(*q);
  for (size_t i = 0; i < pages.size() && i < 4; ++i) {
    if (!page_content_bytes(*q, pages[i]).empty()) {
      result = LoadedPdf{bytes, std::move(q), password, std::move(pages)};
      return true;
    }
  }
  if (!first) first = LoadedPdf{bytes, std::move(q), password, std::move(pages)};
  return false;
}

bool is_ws(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

}  // namespace

bool looks_truncated(std::string_view bytes) {
  std::string_view tail = bytes.substr(bytes.size() > 1024 ? bytes.size() - 1024 : 0);
  return tail.find("%%EOF") == std::string_view::npos;
}

std::optional<LoadedPdf> load_pdf_tolerant(const std::string& bytes, const std::optional<std::string>& password) {
  return load_pdf_tolerant(std::make_shared<const std::string>(bytes), password);
}

// Tries the bytes as given, then with a rewritten xref table, then with patched lengths on top of
// that rewrite if there was one. When no attempt shows content, the first one that parsed is
// returned, or nullopt if none did.
std::optional<LoadedPdf> load_pdf_tolerant(std::shared_ptr<const std::string> original,
                                           const std::optional<std::string>& password) {
  if (!original) return std::nullopt;
  std::optional<LoadedPdf> first, result;
  const std::string& bytes = *original;
  if (try_load(original, password, first, result)) return result;
  std::shared_ptr<const std::string> base = original;
  XrefResult x = check_xref_table(bytes);
  if (x.bytes) {
    base = std::make_shared<const std::string>(std::move(*x.bytes));
    if (try_load(base, password, first, result)) return result;
  }
  auto patched = std::make_shared<const std::string>(patch_stream_lengths(*base));
  // Unchanged bytes would give the same outcome again, so the third parse is skipped.
  if (*patched != *base && try_load(patched, password, first, result)) return result;
  return first;
}

// Rewrites a single classic xref table so that its entries take exactly 20 bytes, the fixed size
// by which readers index them. A table it cannot handle gives no bytes and a reason. On success
// the text up to the table and from the trailer on is copied unchanged.
XrefResult check_xref_table(std::string_view b) {
  const std::string no_xref = "no classic `xref` section (an xref stream?)";
  if (b.size() <= 4) return {std::nullopt, no_xref};
  size_t sec = std::string_view::npos;
  if (b.substr(0, 4) == "xref") {
    sec = 0;
  } else {
    for (size_t p = b.find("xref", 1); p != std::string_view::npos; p = b.find("xref", p + 1)) {
      // The keyword must start a line; otherwise the "xref" inside "startxref" would match.
      if (b[p - 1] == '\r' || b[p - 1] == '\n') {
        sec = p;
        break;
      }
    }
  }
  if (sec == std::string_view::npos) return {std::nullopt, no_xref};
  for (size_t p = b.find("xref", sec + 4); p != std::string_view::npos; p = b.find("xref", p + 1)) {
    if (b[p - 1] == '\r' || b[p - 1] == '\n') return {std::nullopt, "more than one xref section (incremental update)"};
  }
  size_t last_obj = b.rfind("obj");
  if (last_obj == std::string_view::npos) return {std::nullopt, "no objects found"};
  // Padding shifts what follows the table. With the objects all before it, the offsets it lists
  // remain right.
  if (last_obj > sec) return {std::nullopt, "an object follows the xref — padding would move it"};
  std::string out(b.substr(0, sec));
  out += "xref\n";
  size_t p = sec + 4;
  for (;;) {
    while (p < b.size() && (b[p] == '\n' || b[p] == '\r' || b[p] == ' ')) ++p;
    if (b.substr(p, 7) == "trailer") {
      out.append(b.substr(p));
      return {std::move(out), {}};
    }
    size_t eol = b.find_first_of("\r\n", p);
    if (eol == std::string_view::npos) return {std::nullopt, "subsection header runs off the end"};
    std::string_view header = b.substr(p, eol - p);
    for (unsigned char c : header) {
      if (c >= 0x80) return {std::nullopt, "subsection header is not text"};
    }
    while (!header.empty() && is_ws(static_cast<unsigned char>(header.front()))) header.remove_prefix(1);
    while (!header.empty() && is_ws(static_cast<unsigned char>(header.back()))) header.remove_suffix(1);
    std::vector<std::string_view> toks;
    for (size_t i = 0; i < header.size();) {
      while (i < header.size() && is_ws(static_cast<unsigned char>(header[i]))) ++i;
      size_t s = i;
      while (i < header.size() && !is_ws(static_cast<unsigned char>(header[i]))) ++i;
      if (i > s) toks.push_back(header.substr(s, i - s));
    }
    if (toks.size() < 2) return {std::nullopt, "unparseable subsection header"};
    std::string_view cnt = toks[1];
    if (!cnt.empty() && cnt[0] == '+') cnt.remove_prefix(1);
    uint64_t count = 0;
    auto r = std::from_chars(cnt.data(), cnt.data() + cnt.size(), count);
    if (r.ec != std::errc() || r.ptr != cnt.data() + cnt.size() || cnt.empty())
      return {std::nullopt, "unparseable subsection header"};
    // The header is a first object number and a count, so "0 6" announces six entries. Further
    // tokens mean the entries do not start on a new line, which this parser does not handle.
    if (count == 0 || toks.size() > 2) return {std::nullopt, "unexpected subsection header shape"};
    out.append(header);
    out.push_back('\n');
    p = eol;
    for (uint64_t i = 0; i < count; ++i) {
      while (p < b.size() && (b[p] == '\n' || b[p] == '\r' || b[p] == ' ')) ++p;
      // The skip above stops at the end of the data at the latest, so this subtraction cannot
      // wrap.
      if (b.size() - p < 18) return {std::nullopt, "xref entry runs off the end"};
      std::string_view e = b.substr(p, 18);
      bool ok = e[10] == ' ' && e[16] == ' ' && (e[17] == 'n' || e[17] == 'f');
      for (int k = 0; k < 10 && ok; ++k) ok = e[k] >= '0' && e[k] <= '9';
      for (int k = 11; k < 16 && ok; ++k) ok = e[k] >= '0' && e[k] <= '9';
      if (!ok) return {std::nullopt, "xref entry is not `nnnnnnnnnn ggggg n`"};
      out.append(e);
      // 18 bytes of offset, generation and type plus these two make 20, whichever line ending the
      // source had.
      out += " \n";
      p += 18;
    }
  }
}

// Overwrites wrong direct Length values in place. The text keeps its size, so the offsets in the
// xref table stay valid.
std::string patch_stream_lengths(std::string s) {
  size_t pos = 0;
  while ((pos = s.find("stream", pos)) != std::string::npos) {
    size_t kw = pos;
    pos += 6;
    if (kw >= 3 && s.compare(kw - 3, 3, "end") == 0) continue;
    size_t data = kw + 6;
    if (data + 1 < s.size() && s[data] == '\r' && s[data + 1] == '\n') {
      data += 2;
    } else if (data < s.size() && (s[data] == '\r' || s[data] == '\n')) {
      data += 1;
    }
    size_t end = s.find("endstream", data);
    if (end == std::string::npos) continue;
    size_t lt = s.rfind('<', kw);
    if (lt == std::string::npos) continue;
    size_t len_key = s.find("/Length", lt);
    // A "/Length" found past the keyword belongs to a later object, so this stream is left alone.
    if (len_key == std::string::npos || len_key > kw) continue;
    size_t d = len_key + 7;
    while (d < kw && s[d] == ' ') ++d;
    size_t ds = d;
    while (d < kw && s[d] >= '0' && s[d] <= '9') ++d;
    // At most 18 digits are accepted, which keeps std::stoull below from overflowing.
    if (d == ds || d - ds > 18) continue;
    // An indirect length: "<n> <g> R".
    size_t q = d;
    while (q < kw && is_ws(static_cast<unsigned char>(s[q]))) ++q;
    size_t qs = q;
    while (q < kw && s[q] >= '0' && s[q] <= '9') ++q;
    if (q > qs) {
      size_t r = q;
      while (r < kw && is_ws(static_cast<unsigned char>(s[r]))) ++r;
      // In "12 0 R" the 12 is an object number; overwriting it would point the stream at another
      // object.
      if (r < kw && s[r] == 'R') continue;
    }
    uint64_t declared = std::stoull(s.substr(ds, d - ds));
    // Counts up to the "endstream" keyword, so a line break before it is included.
    uint64_t actual = end - data;
    if (actual == declared) continue;
    std::string digits = std::to_string(actual);
    // A longer number would need more room and move what follows. A shorter one fits: 1000
    // corrected to 42 becomes "42" and two spaces.
    if (digits.size() > d - ds) continue;
    for (size_t k = ds; k < d; ++k) s[k] = ' ';
    std::memcpy(&s[ds], digits.data(), digits.size());
    pos = end + 9;
  }
  return s;
}

}  // namespace vellith::pdf
