// Redaction of the flat node list: which text fields of each node kind are redacted, which stay,
// and which pictures lose their images.
#pragma once
#include "vellith-core/document.h"
#include "vellith/redact/texts.h"

namespace vellith::redact {

// `keep_images`: pictures keep their images (their text is boxed out elsewhere).
void redact_doc_node(RedactionContext& context, DocNode& node, bool keep_images);
void redact_table_item(RedactionContext& context, TableRecord& table, bool keep_images);

}  // namespace vellith::redact
