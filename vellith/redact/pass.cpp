/*
 * Parses the redaction options and runs the redaction pass over a converted document.
 * redact_document compiles the patterns, obtains an OCR boxer if boxing out is wanted, treats the
 * images, then has redact_document_texts rewrite the node list, the item tree, the text pairs and
 * the metadata. One RedactionContext passes through these steps and gathers the counts, the total
 * and the optional mapping, which are moved into the report at the end. Images come before texts,
 * because the text step is told to keep images whenever boxing out was asked for and relies on
 * box_out_images having boxed or dropped them. add_redaction_stage hooks the pass into the
 * converter.
 */
#include "vellith/redact/pass.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/json.h"
#include "vellith/env.h"
#include "vellith/redact/nodes.h"
#include "vellith/stages.h"

namespace vellith {

namespace {
using namespace redact;

void opt(RedactionContext& c, std::optional<std::string>& t) {
  if (t) redact_text(c, *t);
}

// Tries the enum values 0 to 11 and compares labels exactly, case included. The bound is the value
// of Redacted, the last entity; one added after it is not found by name until the bound is raised.
std::optional<RedactionEntity> entity_named(std::string_view name) {
  for (uint8_t e = 0; e <= 11; ++e)
    if (entity_label(static_cast<RedactionEntity>(e)) == name) return static_cast<RedactionEntity>(e);
  return std::nullopt;
}

// One entry that is not a string rejects the whole list, so a caller never gets part of it. An
// empty array is valid and gives an empty list.
std::expected<std::vector<std::string>, std::string> texts(const base::json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  if (!v.is_array()) return std::unexpected(fmt::format("redact: {} must be a list of texts", key));
  for (const auto& x : v.as_array()) {
    if (!x.is_string()) return std::unexpected(fmt::format("redact: {} must be a list of texts", key));
    out.push_back(x.as_string());
  }
  return out;
}

// Person fields are replaced as a whole, as a PERSON span over the whole value.
void redact_person_value(RedactionContext& c, std::string& text) {
  // Blank values and allow-listed names stay as they are. The detector may be null, in which case
  // there is no allow list to ask.
  if (trim_unicode_space(text).empty() || (c.detector && redact_allows(c.detector->allow, text))) return;
  // The span runs from 0 to text.size() with score 1, so the value is replaced without any pattern
  // having to match.
  RedactionSpan s{std::nullopt, 0, text.size(), 1.0f, RedactionEntity::Person};
  text = span_replacement(c, s, text);
}

// The OCR warnings of one process share a flag: the first says why the images went.
std::once_flag g_box_out_warned;

void warn_box_out(std::string_view why) {
  std::call_once(g_box_out_warned, [&] {
    std::fputs(
        fmt::format("warning: redact_images=box_out needs the OCR models ({}); dropping the images instead\n", why)
            .c_str(),
        stderr);
  });
}

// The picture slots of the document: pictures (and track pictures) of the flat node list depth
// first, then of the item tree. The named images and page images are walked by the callers.
template <class Visit>
void each_image(VellithDocument& d, const Visit& visit) {
  // Nodes are pushed in reverse so they pop in document order, and nesting costs heap memory
  // instead of call depth. The visitor receives the optional image slot itself, which may be empty
  // and which it may reset.
  std::vector<DocNode*> stack;
  for (auto it = d.nodes.rbegin(); it != d.nodes.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    DocNode* n = stack.back();
    stack.pop_back();
    std::vector<DocNode*> inner;
    std::visit(
        [&](auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, node::Picture>) {
            visit(k.image);
          } else if constexpr (std::is_same_v<K, node::Track>) {
            visit(k.image);
            for (auto& ch : k.children) inner.push_back(&ch);
          } else if constexpr (std::is_same_v<K, node::Group>) {
            for (auto& ch : k.children) inner.push_back(&ch);
          } else if constexpr (std::is_same_v<K, node::PictureChildren>) {
            for (auto& ch : k.nodes) inner.push_back(&ch);
          } else if constexpr (std::is_same_v<K, node::Table>) {
            if (k.table.rich_cells)
              for (auto& row : *k.table.rich_cells)
                for (auto& cell : row)
                  for (auto& ch : cell) inner.push_back(&ch);
          } else if constexpr (requires { k.inner; }) {
            // Matches a remaining node kind that has an inner pointer, so wrapper kinds need no
            // list here. A null inner is skipped.
            if (DocNode* in = k.inner.get()) inner.push_back(in);
          }
        },
        n->kind);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(*it);
  }
  // Tree items have image slots of their own, apart from those of the node list, so they are
  // visited as well.
  if (d.tree)
    for (auto& t : d.tree->nodes) {
      if (auto* p = std::get_if<item::Picture>(&t.item)) visit(p->image);
      if (auto* p = std::get_if<item::Track>(&t.item)) visit(p->image);
    }
}

void drop_all_images(VellithDocument& d) {
  each_image(d, [](auto& image) { image.reset(); });
  d.images.clear();
  d.page_images.clear();
}

// Reads four bytes, most significant first: 00 00 03 20 gives 800. Each byte is widened before the
// shift, which keeps a high first byte out of signed overflow. The caller must make sure that at +
// 3 is within the buffer.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// Black boxes over the sensitive text of every picture; the first picture the OCR cannot read
// stops the run, and then no image stays: a picture is never passed on unread.
void box_out_images(RedactionContext& c, VellithDocument& d, const RedactionBoxer* boxer) {
  if (!boxer) {
    warn_box_out("no OCR pipeline");
    drop_all_images(d);
    return;
  }
  // Set by the first image that fails; box_one then returns at once for the images that follow,
  // and the end of the function drops the images.
  std::optional<std::string> failure;
  // Handed to the boxer so that text read from a picture is judged with the same context as the
  // document's own texts.
  const std::function<bool(std::string_view)> sensitive = [&c](std::string_view text) {
    return text_has_redaction(c, text);
  };
  auto box_one = [&](PictureImage& image) {
    if (failure || image.data.empty()) return;
    const std::string_view bytes(reinterpret_cast<const char*>(image.data.data()), image.data.size());
    // Three outcomes: an error ends the boxing, an empty optional leaves the image untouched, and
    // a string holds the new image bytes.
    auto boxed = (*boxer)(bytes, sensitive);
    if (!boxed) {
      failure = boxed.error();
      return;
    }
    if (!*boxed) return;
    image.mimetype = "image/png";
    image.data.assign(reinterpret_cast<const uint8_t*>((*boxed)->data()),
                      reinterpret_cast<const uint8_t*>((*boxed)->data() + (*boxed)->size()));
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type,
    // so the width sits at byte 16 and the height at byte 20, and 24 bytes are needed to read
    // both. For other data the old width and height stay.
    if (image.data.size() >= 24 && std::equal(kPng, kPng + 8, image.data.begin())) {
      image.width = be32(image.data, 16);
      image.height = be32(image.data, 20);
    }
  };
  each_image(d, [&](auto& image) {
    if (image) box_one(*image);
  });
  for (auto& [name, image] : d.images) box_one(image);
  // A page image shows the page's text too, so it is boxed out like a picture.
  for (auto& [page, image] : d.page_images) box_one(image);
  if (failure) {
    warn_box_out(*failure);
    drop_all_images(d);
  }
}

// The comparison is exact, which is why Artist and artist are both listed.
bool person_key(std::string_view k) {
  for (std::string_view p : {"Artist", "XPAuthor", "artist", "album_artist", "composer", "performer"})
    if (k == p) return true;
  return false;
}
}  // namespace

// Stops at the first problem and returns its text, so options are never half applied. Unknown keys
// are errors, which keeps a misspelt setting from being silently ignored. Patterns are only
// checked for shape here; whether they compile shows later, in redact_document.
std::expected<RedactOptions, std::string> parse_redact_options(std::string_view json) {
  auto v = base::json::parse(json);
  if (!v) return std::unexpected("redact: " + v.error().text());
  if (!v->is_object()) return std::unexpected(std::string("redact: the section must be an object"));
  RedactOptions o;
  for (const auto& m : v->as_object()) {
    const auto& key = m.key;
    const auto& val = m.value;
    // An empty list means the same as leaving the key out: the detector options read no entities
    // as all of them.
    if (key == "entities") {
      auto names = texts(val, key);
      if (!names) return std::unexpected(names.error());
      for (const auto& n : *names) {
        auto e = entity_named(n);
        if (!e) return std::unexpected(fmt::format("redact: unknown entity {}", base::json::quoted(n)));
        o.detectors.entities.push_back(*e);
      }
    } else if (key == "patterns") {
      if (!val.is_array()) return std::unexpected(std::string("redact: patterns must be a list"));
      for (const auto& p : val.as_array()) {
        const auto* label = p.is_object() ? p.find("label") : nullptr;
        const auto* pattern = p.is_object() ? p.find("pattern") : nullptr;
        if (!label || !pattern || !label->is_string() || !pattern->is_string())
          return std::unexpected(std::string("redact: each pattern needs a label and a pattern"));
        o.detectors.patterns.emplace_back(label->as_string(), pattern->as_string());
      }
    } else if (key == "terms" || key == "allow_terms" || key == "allow_patterns") {
      auto list = texts(val, key);
      if (!list) return std::unexpected(list.error());
      (key == "terms"         ? o.detectors.terms
       : key == "allow_terms" ? o.detectors.allow_terms
                              : o.detectors.allow_patterns) = std::move(*list);
    } else if (key == "replacement") {
      if (val.is_string() && val.as_string() == "label") {
        o.replacement.kind = RedactionReplacement::Kind::Label;
      } else if (val.is_string() && val.as_string() == "numbered") {
        o.replacement.kind = RedactionReplacement::Kind::Numbered;
      } else if (const auto* f = val.is_object() ? val.find("fixed") : nullptr; f && f->is_string()) {
        o.replacement = {RedactionReplacement::Kind::Fixed, f->as_string()};
      } else {
        return std::unexpected(std::string("redact: replacement is \"label\", \"numbered\" or {\"fixed\": text}"));
      }
    } else if (key == "min_score") {
      if (!val.is_number()) return std::unexpected(std::string("redact: min_score must be a number"));
      o.min_score = static_cast<float>(*val.to_f64());
    } else if (key == "return_mapping") {
      if (!val.is_bool()) return std::unexpected(std::string("redact: return_mapping must be true or false"));
      o.return_mapping = val.as_bool();
    } else if (key == "redact_images") {
      if (!val.is_string() || (val.as_string() != "box_out" && val.as_string() != "drop"))
        return std::unexpected(std::string("redact: redact_images is \"drop\" or \"box_out\""));
      o.box_out_images = val.as_string() == "box_out";
    } else {
      return std::unexpected(fmt::format("redact: unknown key {}", base::json::quoted(key)));
    }
  }
  return o;
}

// The nodes are walked as one flat list, with no descent from group to child. Only the nodes
// inside rich table cells are reached through redact_table_item.
void redact_item_tree(RedactionContext& c, ItemTree& tree, bool keep_images) {
  // The tree holds the texts of the node list a second time: redacted, not counted again.
  const bool was = c.counting;
  c.counting = false;
  for (auto& n : tree.nodes) {
    std::visit(
        [&](auto& it) {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, item::Text> || std::is_same_v<T, item::Code>) {
            redact_text(c, it.text);
            opt(c, it.orig);
            opt(c, it.hyperlink);
          } else if constexpr (std::is_same_v<T, item::Group>) {
            redact_text(c, it.name);
          } else if constexpr (std::is_same_v<T, item::Table>) {
            redact_table_item(c, it.table, keep_images);
          } else if constexpr (std::is_same_v<T, item::Picture>) {
            if (it.text_slot) opt(c, it.text_slot->text);
            if (it.description) redact_text(c, it.description->text);
            if (it.chart) redact_table_item(c, *it.chart, keep_images);
            if (!keep_images) it.image.reset();
          } else if constexpr (std::is_same_v<T, item::Track>) {
            if (!keep_images) it.image.reset();
          } else if constexpr (std::is_same_v<T, item::FieldRegion>) {
            for (auto& f : it.fields) {
              opt(c, f.marker);
              opt(c, f.key);
              opt(c, f.value);
            }
          } else if constexpr (std::is_same_v<T, item::KeyValue>) {
            for (auto& cell : it.cells) {
              redact_text(c, cell.text);
              redact_text(c, cell.orig);
            }
          }
        },
        n.item);
    // Annotations, the track voice and notes hang on the tree node rather than on its item, so
    // they are handled outside the visit for whichever item kind it holds.
    if (n.code_annotation) redact_text(c, n.code_annotation->first);
    if (n.track_source) opt(c, n.track_source->voice);
    for (auto& note : n.notes) redact_text(c, note.text);
  }
  c.counting = was;
}

// Authors, the last modifier and the person keys of the property maps are replaced whole, because
// the built-in patterns cover entities 0 to 6 and Person is 7: a bare name would not be found. The
// other fields go through the ordinary text redaction.
void redact_metadata(RedactionContext& c, DocumentMetadata& m) {
  for (auto& a : m.authors) redact_person_value(c, a);
  if (m.last_modified_by) redact_person_value(c, *m.last_modified_by);
  for (auto* f : {&m.title, &m.subject, &m.description, &m.language, &m.publisher, &m.identifier, &m.rights, &m.date,
                  &m.created, &m.modified, &m.creator_tool})
    opt(c, *f);
  for (auto& k : m.keywords) redact_text(c, k);
  for (auto* map : {&m.properties, &m.exif, &m.audio})
    for (auto& [k, v] : *map) {
      if (person_key(k))
        redact_person_value(c, v);
      else
        redact_text(c, v);
    }
}

// The node list is the counted pass and the tree repeats it uncounted. With keep_images false, the
// node and tree walks empty the picture slots they meet, and the page images and named images are
// cleared here.
void redact_document_texts(RedactionContext& c, VellithDocument& d, bool keep_images) {
  for (auto& n : d.nodes) redact_doc_node(c, n, keep_images);
  if (d.tree) redact_item_tree(c, *d.tree, keep_images);
  for (auto& [text, target] : d.text_pairs) {
    redact_text(c, text);
    redact_text(c, target);
  }
  redact_metadata(c, d.metadata);
  if (!keep_images) {
    d.page_images.clear();
    d.images.clear();
  }
}

std::expected<std::shared_ptr<const RedactionReport>, ConvertError> redact_document(const ConvertOptions& options,
                                                                                    VellithDocument& document,
                                                                                    const RedactionOcr& ocr) {
  // Without a redaction section the result is a null report, not an error, so callers must test
  // the pointer.
  if (!options.redaction) return std::shared_ptr<const RedactionReport>();
  const RedactOptions& o = *options.redaction;
  auto det = compile_redact_patterns(o.detectors);
  // A bad pattern returns here, before anything in the document has been changed.
  if (!det) return std::unexpected(ConvertError::message(det.error()));
  const auto& ents = o.detectors.entities;
  // Entities 7 to 10 are Person, Org, Location and Address, which the built-in patterns do not
  // cover. Email alone gives false, Email with Org gives true, and an empty list gives true
  // because it asks for everything.
  const bool scored = ents.empty() || std::any_of(ents.begin(), ents.end(), [](RedactionEntity e) {
                        auto v = static_cast<uint8_t>(e);
                        return v >= 7 && v <= 10;
                      });
  static std::once_flag names_warned;
  if (scored)
    std::call_once(names_warned, [] {
      std::fputs(
          "vellith: warning: redaction does not detect names, organisations or locations; only patterns are used\n",
          stderr);
    });
  // Boxing out needs a private OCR; OCR switched off, or none to be had, drops the images.
  std::optional<RedactionBoxer> boxer;
  if (o.box_out_images && !options.no_ocr && options.text_layer_only != 1 && ocr) {
    // If no boxer can be made, its error is printed first and boxer stays unset. box_out_images
    // then gets a null pointer and drops the images; its own warning stays silent, since the
    // shared flag is already used up.
    auto made = ocr(options);
    if (made)
      boxer = std::move(*made);
    else
      warn_box_out(made.error());
  }
  RedactionContext c;
  // The context borrows the detector, so det must outlive c; both are locals of this function.
  c.detector = &*det;
  c.entities = ents;
  c.min_score = o.min_score;
  c.replacement = o.replacement;
  // The mapping exists only when asked for; otherwise the report's mapping stays unset.
  if (o.return_mapping) c.mapping.emplace();
  if (o.box_out_images) box_out_images(c, document, boxer ? &*boxer : nullptr);
  redact_document_texts(c, document, o.box_out_images);
  auto report = std::make_shared<RedactionReport>();
  // The results are moved out of the context, so it must not be used for further redaction after
  // this point.
  report->counts = std::move(c.counts);
  report->total = c.total;
  report->mapping = std::move(c.mapping);
  return std::shared_ptr<const RedactionReport>(std::move(report));
}

void add_redaction_stage(ConverterStages& stages) {
  // The lambda captures nothing and gets the options, document and OCR source with each call, so
  // the stage keeps no state between documents.
  stages.redact_document = [](const ConvertOptions& o, VellithDocument& d, const RedactionOcr& ocr) {
    return redact_document(o, d, ocr);
  };
}

}  // namespace vellith
