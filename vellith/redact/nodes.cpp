/*
 * Redacts the texts of a document node in place and, when images are not kept, empties the picture
 * slots met on the way. redact_doc_node takes nodes from a stack, passes their texts to
 * redact_text and pushes child nodes for later. Tables go to redact_table_item, which calls back
 * into redact_doc_node for the nodes inside rich cells. Both work on one shared RedactionContext,
 * whose counting flag is switched off around a second copy of a text and then put back, so the
 * copy does not add to the totals.
 */
#include "vellith/redact/nodes.h"

#include <memory>
#include <type_traits>

namespace vellith::redact {

namespace {
void opt(RedactionContext& c, std::optional<std::string>& t) {
  if (t) redact_text(c, *t);
}

// The same content written twice (a formatted node's runs and its text) is counted once.
void uncounted(RedactionContext& c, std::string& t) {
  // The previous value is restored, not a plain true: the caller may already have counting off, as
  // redact_item_tree has for its whole walk.
  const bool was = c.counting;
  c.counting = false;
  redact_text(c, t);
  c.counting = was;
}
}  // namespace

void redact_table_item(RedactionContext& c, TableRecord& t, bool keep_images) {
  for (auto& row : t.rows)
    for (auto& cell : row) redact_text(c, cell);
  if (t.explicit_cells)
    for (auto& cell : *t.explicit_cells) redact_text(c, cell.text);
  // Rich cells hold whole nodes, so this goes back through redact_doc_node on the call stack, one
  // level deeper for each table nested inside a cell.
  if (t.rich_cells)
    for (auto& row : *t.rich_cells)
      for (auto& cell : row)
        for (auto& n : cell) redact_doc_node(c, n, keep_images);
  opt(c, t.caption);
}

void redact_doc_node(RedactionContext& c, DocNode& start, bool keep_images) {
  // Nested nodes are walked with an explicit stack: a deeply nested document must not
  // exhaust the call stack. The order of texts within a node stays as listed.
  std::vector<DocNode*> stack{&start};
  // The stack holds raw pointers into the document. They stay valid because the walk changes texts
  // and image slots but never adds or removes entries in a child list that is still waiting.
  while (!stack.empty()) {
    DocNode* n = stack.back();
    stack.pop_back();
    std::vector<DocNode*> inner;  // pushed in reverse so they are walked in order
    std::unique_ptr<DocNode> unwrapped;
    std::visit(
        [&](auto& k) {
          using T = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<T, node::Heading> || std::is_same_v<T, node::Paragraph> ||
                        std::is_same_v<T, node::Checkbox> || std::is_same_v<T, node::PageHeaderFooter> ||
                        std::is_same_v<T, node::AttributedParagraph> || std::is_same_v<T, node::RawMarkdown>) {
            redact_text(c, k.text);
          } else if constexpr (std::is_same_v<T, node::ListItem>) {
            redact_text(c, k.text);
            opt(c, k.marker);
            opt(c, k.extra_text);
            opt(c, k.hyperlink);
            if (k.extra) {
              redact_text(c, k.extra->text);
              opt(c, k.extra->note);
            }
            if (k.override_) {
              // Another form of the same item: its texts are redacted, not counted again.
              uncounted(c, k.override_->text);
              uncounted(c, k.override_->orig);
            }
            if (k.formatted) {
              // The formatted form of the same text: redacted, not counted again.
              uncounted(c, k.formatted->text);
              for (auto& span : k.formatted->spans) uncounted(c, span.text);
              if (k.formatted->marker_text) uncounted(c, *k.formatted->marker_text);
            }
          } else if constexpr (std::is_same_v<T, node::CodeBlock>) {
            redact_text(c, k.text);
            opt(c, k.orig);
            opt(c, k.alt_text);
          } else if constexpr (std::is_same_v<T, node::Table>) {
            redact_table_item(c, k.table, keep_images);
          } else if constexpr (std::is_same_v<T, node::Picture>) {
            opt(c, k.caption);
            if (k.text_slot) opt(c, k.text_slot->text);
            if (k.description) redact_text(c, k.description->text);
            // Only the image slot is emptied; the node stays, with its redacted caption and texts.
            if (!keep_images) k.image.reset();
          } else if constexpr (std::is_same_v<T, node::Formula>) {
            redact_text(c, k.orig);
          } else if constexpr (std::is_same_v<T, node::Caption> || std::is_same_v<T, node::LabeledText>) {
            redact_text(c, k.text);
            opt(c, k.hyperlink);
          } else if constexpr (std::is_same_v<T, node::ChartPicture>) {
            if (k.chart) redact_table_item(c, *k.chart, keep_images);
            opt(c, k.caption);
          } else if constexpr (std::is_same_v<T, node::Group>) {
            opt(c, k.name);
            for (auto& ch : k.children) inner.push_back(&ch);
          } else if constexpr (std::is_same_v<T, node::FieldRegion>) {
            for (auto& f : k.fields) {
              opt(c, f.marker);
              opt(c, f.key);
              opt(c, f.value);
            }
          } else if constexpr (std::is_same_v<T, node::KeyValueRegion>) {
            for (auto& cell : k.cells) {
              redact_text(c, cell.text);
              redact_text(c, cell.orig);
            }
          } else if constexpr (std::is_same_v<T, node::StyledParagraph>) {
            // The runs carry the counted pass, and the joined text below repeats them, so it is
            // redacted with counting off.
            redact_runs(c, k.pieces);
            uncounted(c, k.text);
          } else if constexpr (std::is_same_v<T, node::InlineParagraph>) {
            // The entries go; the inner node takes the wrapper's place and is walked.
            unwrapped = std::make_unique<DocNode>(std::move(*k.inner));
          } else if constexpr (std::is_same_v<T, node::NotesNode> || std::is_same_v<T, node::Commented> ||
                               std::is_same_v<T, node::PagePlaced> || std::is_same_v<T, node::Placed> ||
                               std::is_same_v<T, node::Hidden>) {
            // The wrapper stays where it is and only its inner node is queued. The pointer is
            // dereferenced without a test, so inner must be set.
            inner.push_back(&*k.inner);
          } else if constexpr (std::is_same_v<T, node::Comment>) {
            redact_text(c, k.name);
            redact_text(c, k.text);
          } else if constexpr (std::is_same_v<T, node::MediaCue>) {
            // Copied before redaction, since the paragraph inside is matched against the
            // unredacted cue text.
            const std::string before = k.text;
            opt(c, k.voice);
            redact_text(c, k.text);
            auto* para = k.inner->template get<node::Paragraph>();
            // The paragraph's tail is swapped for the text already redacted, without a second
            // detector run or count. With an 8-byte cue at the end of a 12-byte paragraph, the
            // resize leaves 4 bytes and the redacted cue is appended.
            if (para && para->text.ends_with(before)) {
              para->text.resize(para->text.size() - before.size());
              para->text += k.text;
            } else {
              // A direct call, not a push onto the stack: a queued node would be walked only after
              // the flag had been restored, and its texts would count again.
              const bool was = c.counting;
              c.counting = false;
              redact_doc_node(c, *k.inner, keep_images);
              c.counting = was;
            }
          } else if constexpr (std::is_same_v<T, node::Track>) {
            opt(c, k.caption);
            if (!keep_images) k.image.reset();
            for (auto& ch : k.children) inner.push_back(&ch);
          } else if constexpr (std::is_same_v<T, node::FurnitureText>) {
            redact_text(c, k.text);
          } else if constexpr (std::is_same_v<T, node::PictureChildren>) {
            for (auto& ch : k.nodes) inner.push_back(&ch);
          }
          // Anchor, PageBreak, PageInfo, ExtraProvenance: nothing to redact.
        },
        n->kind);
    // The replacement waits until the visit has returned, because assigning to *n inside it would
    // destroy the k being visited. The inner node was first moved into its own allocation, as the
    // old wrapper owns it and goes away with the assignment. The same slot is then pushed again,
    // so wrappers within wrappers are peeled one by one.
    if (unwrapped) {
      *n = std::move(*unwrapped);
      stack.push_back(n);
      continue;
    }
    // Children A, B are pushed as B, A, so A and what lies below it are finished before B is
    // popped.
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(*it);
  }
}

}  // namespace vellith::redact
