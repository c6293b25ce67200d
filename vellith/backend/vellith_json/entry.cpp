// The stored document JSON input: recognition, the table-cell budget charged before any item is
// read, picture files turned into data URIs, metadata and pages, then the walks.
#include <algorithm>

#include "base/base64.h"
#include "vellith-core/json.h"
#include "vellith/backend/json_doc/json_doc.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

namespace {

constexpr std::string_view kContext = "vellith-json";

// Objects whose only member is "cref" are rewritten to "$ref", without recursion.
void normalize_cref_iter(Value& top) {
  // An explicit stack keeps deeply nested input from using up the call stack. The pointers stay
  // valid, because an object is replaced only while none of its members are on the stack.
  std::vector<Value*> stack{&top};
  while (!stack.empty()) {
    Value* v = stack.back();
    stack.pop_back();
    if (base::json::Array* a = v->if_array()) {
      for (Value& e : *a) stack.push_back(&e);
    } else if (base::json::Object* o = v->if_object()) {
      if (o->size() == 1 && o->find("cref")) {
        // Moved out first, since assigning the new object destroys the old member. The moved value
        // is not visited afterwards.
        Value inner = std::move(*o->find("cref"));
        base::json::Object fresh;
        fresh.set("$ref", std::move(inner));
        *o = std::move(fresh);
        continue;
      }
      for (auto& m : *o) stack.push_back(&m.value);
    }
  }
}

std::expected<void, LimitExceeded> charge_tables(const Value& root) {
  // One budget serves all tables of the document, so many small tables can use it up just as one
  // large table can.
  TableCellBudget budget = table_cell_budget();
  const Value* tables = member(&root, "tables");
  const base::json::Array* arr = tables ? tables->if_array() : nullptr;
  if (!arr) return {};
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const Value* data = member(&(*arr)[i], "data");
    const Value* nr = member(data, "num_rows");
    const Value* nc = member(data, "num_cols");
    std::uint64_t rows = unsigned_of(nr).value_or(0);
    std::uint64_t cols = unsigned_of(nc).value_or(0);
    const Value* grid = member(data, "grid");
    if (const base::json::Array* g = grid ? grid->if_array() : nullptr) {
      // The larger of the stated and the actual size is charged: num_rows 2 with a grid of five
      // rows counts as 5. Columns follow the longest row in the same way, so a low stated size
      // does not hide a big grid.
      rows = std::max<std::uint64_t>(rows, g->size());
      for (const Value& row : *g)
        if (const base::json::Array* r = row.if_array()) cols = std::max<std::uint64_t>(cols, r->size());
    }
    auto charged = charge_table_cells(budget, std::string(kContext) + " #/tables/" + std::to_string(i), rows, cols);
    if (!charged) return std::unexpected(std::move(charged.error()));
  }
  return {};
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 would
  // give where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the part after the last slash is searched for a dot, so a dot in a folder name is not taken
// for an extension. A missing or unlisted extension gives PNG.
std::string media_type_for(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = file.find_last_of('.');
  std::string ext = dot == std::string_view::npos ? std::string() : lower_ascii(file.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  return "image/png";
}

// Picture files named by a stored document become data URIs. Only relative paths inside the
// document's folder are read, and only when the options allow local image sources: a stored
// document must not make the converter read /etc/passwd or a file beside its folder.
void embed_picture_files(Value& root, const PictureFiles& files) {
  Value* pictures = root.find("pictures");
  base::json::Array* arr = pictures ? pictures->if_array() : nullptr;
  if (!arr) return;
  for (Value& pic : *arr) {
    Value* image = pic.find("image");
    Value* uri_v = image && image->is_object() ? image->find("uri") : nullptr;
    const std::string* uri = uri_v ? uri_v->if_string() : nullptr;
    if (!uri) continue;
    std::string_view path = *uri;
    // A picture that already holds its data needs no file. This and every other skip in the loop
    // leave the stored uri as it was.
    if (path.size() >= 5 && path.starts_with("data:")) continue;
    if (path.find("://") != std::string_view::npos) {
      if (!(path.size() > 6 && path.starts_with("file://"))) continue;
      path.remove_prefix(7);
    }
    // The check must stay ahead of the read, because the path comes from the document's own text.
    if (!check_relative_image_path(path)) continue;
    std::optional<Bytes> bytes = read_local_image(files.folder, path);
    if (!bytes) continue;
    // The budget is charged with the size of the bytes just read. Without a budget, no limit
    // applies at this point.
    if (files.budget && !admit_image(*files.budget, bytes->size())) continue;
    const std::string* mime = string_member(image, "mimetype");
    // The stored mimetype wins over the extension. The type has to be settled before the uri is
    // overwritten, because path still points into the old string.
    std::string type = mime && !mime->empty() ? *mime : media_type_for(path);
    *uri_v = Value("data:" + type + ";base64," + base::base64_encode(std::span<const std::uint8_t>(*bytes)));
  }
}

void read_pages(const Value& root, JsonWalkState& state) {
  const Value* pages = member(&root, "pages");
  const base::json::Object* obj = pages ? pages->if_object() : nullptr;
  if (!obj) return;
  std::vector<const base::json::Member*> members;
  for (const auto& m : *obj) members.push_back(&m);
  // Keys sort as text, so "10" comes before "2". The order decides only which entry wins when two
  // name the same page: the later one overwrites the size.
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
  for (const base::json::Member* m : members) {
    const Value* no = member(&m->value, "page_no");
    // The page_no member goes first and the key is the fallback. An entry without a usable number,
    // with page 0, or lacking a width or height is skipped.
    std::optional<std::uint64_t> page = unsigned_of(no) ? unsigned_of(no) : parse_index(m->key);
    const Value* size = member(&m->value, "size");
    const Value* w = member(size, "width");
    const Value* h = member(size, "height");
    std::optional<double> wd = w ? w->to_f64() : std::nullopt;
    std::optional<double> hd = h ? h->to_f64() : std::nullopt;
    if (!page || *page == 0 || !wd || !hd) continue;
    state.page_sizes[*page] = {static_cast<float>(*wd), static_cast<float>(*hd)};
  }
}

void collect_footnote_refs(const Value& root, JsonWalkState& state) {
  // Only references stored under "$ref" are found, so the cref rewriting must have run before.
  for (std::string_view coll : {"tables", "pictures", "texts"}) {
    const Value* v = member(&root, coll);
    const base::json::Array* arr = v ? v->if_array() : nullptr;
    if (!arr) continue;
    for (const Value& item : *arr) {
      const Value* notes = member(&item, "footnotes");
      if (const base::json::Array* n = notes ? notes->if_array() : nullptr)
        for (const Value& e : *n)
          if (const std::string* ref = string_member(&e, "$ref")) state.footnote_refs.insert(*ref);
    }
  }
}

}  // namespace

void normalize_cref_keys(Value& value) { normalize_cref_iter(value); }

std::expected<VellithDocument, ConvertError> document_from_json(Value value, std::string_view fallback_name,
                                                                const PictureFiles* pictures) {
  // The order of steps matters. References are unified first, because later steps look for "$ref";
  // the table budget is charged next, so an oversized document is refused before any picture is
  // read or item built.
  normalize_cref_keys(value);
  if (auto charged = charge_tables(value); !charged)
    return std::unexpected(
        ConvertError::with_context(std::string(kContext), InnerError{limit_exceeded_text(charged.error())}));
  inline_group_pass(value);
  if (pictures) embed_picture_files(value, *pictures);
  const std::string* name = string_member(&value, "name");
  VellithDocument doc = new_document(name ? std::string_view(*name) : fallback_name);
  if (const Value* meta = member(&value, "metadata"); meta && meta->is_object())
    if (auto m = metadata_from_json(*meta)) doc.metadata = std::move(*m);
  // The context points into value and the state points to the context, so neither may move or go
  // away until the walk is over.
  ReadContext context{&value, std::nullopt};
  JsonWalkState state;
  state.context = &context;
  read_pages(value, state);
  collect_footnote_refs(value, state);
  const Value* children = member(member(&value, "body"), "children");
  if (const base::json::Array* arr = children ? children->if_array() : nullptr)
    for (const Value& entry : *arr) walk_body_ref(entry, value, 0, doc, state);
  doc.tree = build_item_tree(value);
  // Pages the walk did not mark as seen still get a node with their size, placed after all the
  // walked content.
  for (const auto& [page, size] : state.page_sizes)
    if (!state.pages_seen.contains(page)) push_node(doc, DocNode(node::PageInfo{page, size.first, size.second}));
  return doc;
}

ReaderOutcome vellith_json_convert(const ConvertSource& source, const ConvertOptions& options) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto value = base::json::parse(decoded->text());
  if (!value) {
    // Text that fails to parse may still be JSON lines, which are not one JSON value. Only when it
    // mentions the schema name is the parse error reported; otherwise the other reader tries it.
    if (decoded->text().find("VellithDocument") != std::string_view::npos)
      return std::unexpected(ConvertError::with_context(std::string(kContext), InnerError{value.error().text()}));
    return jsonl_convert(source);
  }
  const std::string* schema = string_member(&*value, "schema_name");
  // Either sign is enough: the schema name, or a "body" member in a document that does not state
  // its schema.
  bool stored = (schema && *schema == "VellithDocument") || member(&*value, "body");
  if (!stored) return jsonl_convert(source);
  PictureFiles files;
  ImageLimits limits = image_limits(options);
  const PictureFiles* pictures = nullptr;
  if (limits.image_sources >= kImageSourcesLocal && source.path) {
    // A bare file name has an empty parent path, so "." stands in for the current folder. Without
    // a source path there is no folder to resolve against, and pictures stays null.
    std::filesystem::path parent = source.path->parent_path();
    files.folder = parent.empty() ? std::filesystem::path(".") : parent;
    files.budget = make_image_budget(limits);
    pictures = &files;
  }
  return document_from_json(std::move(*value), source.name, pictures);
}

}  // namespace vellith::vjson
