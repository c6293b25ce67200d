// Web feeds: RSS 2.0, RSS 1.0 (RDF) and Atom read from one XML tree into the feed's title and
// description and one block per item (title, date, content); HTML content goes through the HTML
// reader after its relative links are made absolute. Other XML falls back to one code block.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "vellith/backend/registry.h"
#include "vellith/options.h"

namespace vellith {

ReaderOutcome feed_convert(const ImageLimits& limits, const ConvertSource& source);
ReaderOutcome route_feed(ReaderContext& c);

// Rewrites the href and src attributes of an item's HTML against the item's base address (only
// for an http or https base).
std::string rewrite_feed_links(std::string_view html, std::string_view base);
// One attribute value resolved against an http or https base.
std::string resolve_feed_url(std::string_view value, std::string_view base);
std::string join_trimmed_lines(std::string_view text);

}  // namespace vellith
