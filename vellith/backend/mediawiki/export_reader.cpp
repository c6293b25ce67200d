// The MediaWiki export reader: one streaming pass over the export that keeps, per page, its
// title and the wikitext of the newest revision. Document type declarations and undefined
// entities are refused; nesting, metadata fields and revision sizes are capped while reading.
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/mediawiki/mediawiki.h"

namespace vellith::mediawiki {

namespace {

// Counts open elements with the root as one, so the 256th nested element is accepted and the 257th
// ends the read.
constexpr unsigned kMaxDepth = 256;
// Measured in characters, not bytes, and per field. The "text" fields are exempt because
// max_page_chars bounds them.
constexpr std::uint64_t kMetadataChars = 8192;

using Field = std::pair<std::string, std::optional<std::string>>;
using FieldList = std::vector<Field>;

// Names the field list that a finished capture is added to; list_of maps each value to its list.
enum class Record : std::uint8_t { siteinfo, page, revision, content };

// The one field being read. start_depth already counts the field's own element, so end()
// recognises its closing tag by an equal depth. Once a child element sets nested, the rest of the
// field's characters are no longer stored.
struct Capture {
  std::string name;
  std::string value;
  unsigned start_depth = 0;
  std::uint64_t chars = 0;
  bool keep = true;
  bool nested = false;
  Record record = Record::page;
};

// The characters of a piece of the parser's text, which is valid UTF-8 and never splits a
// character: every byte but a continuation byte (10xxxxxx) begins one. Eight bytes are counted at
// a time: each continuation byte leaves a one in its lowest bit, and one multiplication adds the
// eight bits up in the top byte (without a population count instruction to rely on).
std::uint64_t count_chars(std::string_view s) {
  // Shifting left by one puts bit 6 of each byte under bit 7, so the mask keeps only bytes with
  // bit 7 set and bit 6 clear. For the bytes C3 A9 followed by six ASCII letters only A9
  // qualifies, giving 8 - 1 = 7 characters. The sum is at most 8, so it fits the top byte, and
  // byte order does not matter.
  constexpr std::uint64_t kHighs = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    n += 8 - ((((w & ~(w << 1) & kHighs) >> 7) * kOnes) >> 56);
  }
  for (; i < s.size(); ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

const Field* first_field(const FieldList& list, std::string_view name) {
  for (const auto& f : list)
    if (f.first == name) return &f;
  return nullptr;
}
Field* first_field(FieldList& list, std::string_view name) {
  for (auto& f : list)
    if (f.first == name) return &f;
  return nullptr;
}
// Gives an empty string both for an absent field and for one recorded without a value. Callers
// that must tell these apart use first_field.
std::string first_value(const FieldList& list, std::string_view name) {
  const Field* f = first_field(list, name);
  return f && f->second ? *f->second : std::string();
}

// Only the prefix is compared, so any export schema version is accepted.
bool export_namespace(std::string_view ns) {
  return ns.starts_with("http://www.mediawiki.org/xml/export-") ||
         ns.starts_with("https://www.mediawiki.org/xml/export-");
}

// Seconds on the proleptic Gregorian calendar, for comparison only.
std::optional<std::int64_t> parse_timestamp(std::string_view s) {
  // Reads exactly n decimal digits and leaves out untouched on failure. It checks the bounds
  // itself, which is why it can be called before the length is known.
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int year, month, day, hour = 0, minute = 0, second = 0;
  // The length test has to come before s[4] and s[7] are read. A bare date is enough, and its time
  // stays at midnight.
  if (!digits(0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' || !digits(8, 2, day))
    return std::nullopt;
  std::size_t i = 10;
  // If no time matches here, i stays at 10 and a leftover 'T' or space is refused by the offset
  // branch below.
  if (i < s.size() && (s[i] == 'T' || s[i] == ' ') && i + 6 <= s.size() && s[i + 3] == ':' && digits(i + 1, 2, hour) &&
      digits(i + 4, 2, minute)) {
    i += 6;
    if (i < s.size() && s[i] == ':' && digits(i + 1, 2, second)) {
      i += 3;
      if (i < s.size() && s[i] == '.') {
        // Fraction digits are skipped, so times that differ only below a second compare equal. A
        // dot with no digit after it is refused.
        std::size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == i + 1) return std::nullopt;
        i = j;
      }
    }
  }
  std::int64_t offset = 0;
  if (i < s.size()) {
    if (s[i] == 'Z' && i + 1 == s.size()) {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      int oh, om;
      std::size_t j = i + 1;
      if (!digits(j, 2, oh)) return std::nullopt;
      j += 2;
      if (j < s.size() && s[j] == ':') ++j;
      if (!digits(j, 2, om) || j + 2 != s.size()) return std::nullopt;
      // Subtracted at the end to reach UTC: "+05:30" gives 19800 seconds, so 05:30 at that offset
      // equals 00:00 with "Z".
      offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
      i = s.size();
    } else {
      return std::nullopt;
    }
  }
  if (i != s.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Days from civil (Howard Hinnant's algorithm).
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // at the year's end. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is day 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// Returns -1 for a missing, malformed or overflowing id. That equals the starting best_id, so a
// revision without a usable id can still be chosen. The plus sign is removed by hand because
// std::from_chars does not accept one.
std::int64_t parse_id(std::string_view s) {
  s = base::trim_unicode_space(s);
  if (s.empty()) return -1;
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return -1;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return -1;
  return v;
}

// State shared by the parser callbacks. siteinfo, page, revision and content hold a value only
// while their element is open, so testing them tells the handlers where they are. At most one
// capture is active, and only the best revision's text so far is carried through a page.
struct Reader {
  std::uint64_t max_page_chars = 0;
  XML_Parser parser = nullptr;
  // The whole input, kept so that expat_message can look up the parser's byte position in it.
  std::string_view text;
  std::optional<std::string> error;

  unsigned depth = 0;
  bool root_seen = false;
  std::string root_namespace;
  std::optional<Capture> capture;
  std::optional<FieldList> siteinfo, page, revision, content, main_content;
  // Set when siteinfo closes and copied into the pages that close after it.
  std::optional<std::string> site_link_base;
  bool best_has_ts = false;
  std::int64_t best_ts = 0, best_id = -1;
  int chosen = 0;  // 0 none chosen, 1 chosen without text, 2 text
  std::string chosen_text;
  // Adds up all "text" elements of the current revision, including those whose value is not kept.
  std::uint64_t revision_chars = 0;
  std::vector<WikiPage> pages;
  // In-scope namespace bindings: (prefix, uri), the default namespace under the empty prefix.
  std::vector<std::pair<std::string, std::string>> bindings;
  // The size of bindings before each open element added its own; end() cuts back to it.
  std::vector<std::size_t> binding_marks;

  // The first message wins. Expat may still deliver some callbacks after being stopped, so the
  // handlers return at once when error is set.
  void fail(std::string message) {
    if (!error) error = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }

  std::optional<FieldList>& list_of(Record r) {
    switch (r) {
      case Record::siteinfo: return siteinfo;
      case Record::page: return page;
      case Record::revision: return revision;
      default: return content;
    }
  }

  // For metadata the first value wins and a repeat is ignored. A repeated "text" is still
  // captured, without keeping it, so that its characters count towards the revision limit. A
  // "location" or "deleted" attribute also leaves the field without a value, and end() then
  // records it as present but empty of text.
  void begin_capture(std::string_view name, Record record, const std::vector<std::string>& attrs) {
    auto& list = list_of(record);
    bool present = list && first_field(*list, name);
    if (present && name != "text") return;
    bool keep = true;
    if (name == "text") {
      if (present) keep = false;
      for (const auto& a : attrs)
        if (a == "location" || a == "deleted") keep = false;
    }
    capture = Capture{std::string(name), {}, depth, 0, keep, false, record};
  }

  // Expat may deliver one field in several pieces, so the limits are checked against running
  // totals. The revision limit comes before the keep and nested tests, so discarded text counts
  // too.
  void append_text(std::string_view piece) {
    if (!capture || error) return;
    std::uint64_t n = count_chars(piece);
    if (capture->name == "text") {
      revision_chars += n;
      if (revision_chars > max_page_chars) {
        std::string title = page ? first_value(*page, "title") : std::string();
        return fail(
            fmt::format("MediaWiki revision for {} exceeds max_page_chars ({}).", quote_name(title), max_page_chars));
      }
    }
    if (!capture->keep || capture->nested) return;
    if (capture->name != "text" && capture->chars + n > kMetadataChars)
      return fail(fmt::format("MediaWiki XML field {} exceeds the metadata limit ({} characters).",
                              quote_name(capture->name), kMetadataChars));
    capture->chars += n;
    capture->value.append(piece);
  }

  void start(const char* qname, const char** attrs) {
    if (error) return;
    if (root_seen && depth == 0) return fail("Could not parse the MediaWiki XML: junk after document element");
    // Taken before this element's own declarations are added, so they apply to the element itself
    // and vanish when it closes.
    binding_marks.push_back(bindings.size());
    std::vector<std::string> attr_names;
    for (const char** a = attrs; *a; a += 2) {
      std::string_view an = a[0];
      if (an == "xmlns")
        bindings.emplace_back("", a[1]);
      else if (an.starts_with("xmlns:"))
        bindings.emplace_back(std::string(an.substr(6)), a[1]);
      // Attributes are matched by local name only, whatever their prefix.
      std::size_t c = an.find(':');
      attr_names.emplace_back(c == std::string_view::npos ? an : an.substr(c + 1));
    }
    std::string_view q = qname;
    std::size_t colon = q.find(':');
    std::string prefix(colon == std::string_view::npos ? std::string_view() : q.substr(0, colon));
    std::string_view local = colon == std::string_view::npos ? q : q.substr(colon + 1);
    std::string ns;
    // Searched from the back so that the innermost declaration of a prefix hides outer ones. An
    // unbound prefix leaves ns empty.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
      if (it->first == prefix) {
        ns = it->second;
        break;
      }
    if (depth + 1 > kMaxDepth) return fail("MediaWiki XML nesting exceeds the depth limit.");
    unsigned level = depth;
    ++depth;
    if (level == 0) {
      if (local != "mediawiki" || !(ns.empty() || export_namespace(ns)))
        return fail("Expected a MediaWiki XML export.");
      root_seen = true;
      root_namespace = ns;
      return;
    }
    // Inside a captured field child elements are not interpreted, but depth has already grown, so
    // their closing tags cannot end the capture.
    if (capture) {
      capture->nested = true;
      return;
    }
    if (ns != root_namespace) return;
    // level is the number of open ancestors: page is at 1, title and revision at 2, a revision's
    // id at 3 and a slot's text at 4. The exact level keeps an id nested deeper, such as a
    // contributor's, from being taken as the revision's.
    if (level == 1 && local == "page") {
      page = FieldList{};
      best_has_ts = false;
      best_ts = 0;
      best_id = -1;
      chosen = 0;
      chosen_text.clear();
    } else if (level == 1 && local == "siteinfo") {
      siteinfo = FieldList{};
    } else if (level == 2 && local == "base" && siteinfo) {
      begin_capture(local, Record::siteinfo, attr_names);
    } else if (level == 2 && local == "title" && page) {
      // Dropping the earlier title lets the last one win, since begin_capture would otherwise
      // ignore the repeat.
      std::erase_if(*page, [](const Field& f) { return f.first == "title"; });
      begin_capture(local, Record::page, attr_names);
    } else if (level == 2 && local == "revision" && page) {
      revision = FieldList{};
      main_content.reset();
      revision_chars = 0;
    } else if (level == 3 && revision &&
               (local == "id" || local == "text" || local == "model" || local == "timestamp")) {
      begin_capture(local, Record::revision, attr_names);
    } else if (level == 3 && local == "content" && revision) {
      content = FieldList{};
    } else if (level == 4 && content && (local == "model" || local == "role" || local == "text")) {
      begin_capture(local, Record::content, attr_names);
    }
  }

  // A revision with a readable timestamp beats any without one, and then the later time wins.
  // Equal times, or no times at all, are settled by the higher id, and equal ids by the later
  // place in the export.
  void end_revision() {
    auto ts = parse_timestamp(base::trim_unicode_space(first_value(*revision, "timestamp")));
    std::int64_t id = parse_id(first_value(*revision, "id"));
    bool wins;
    if (!ts)
      wins = !best_has_ts && id >= best_id;
    else if (!best_has_ts)
      wins = true;
    else
      wins = *ts > best_ts || (*ts == best_ts && id >= best_id);
    // The winner replaces the earlier choice even if it has no usable text. A page whose newest
    // revision lacks text or has another model is therefore left out, not filled from an older
    // revision.
    if (wins) {
      best_has_ts = ts.has_value();
      best_ts = ts.value_or(0);
      best_id = id;
      chosen = 1;
      chosen_text.clear();
      // Text directly under the revision takes precedence over the main slot, even when it was
      // recorded without a value. The model is read from the same list as the text.
      FieldList* source = nullptr;
      if (first_field(*revision, "text"))
        source = &*revision;
      else if (main_content)
        source = &*main_content;
      if (source) {
        const std::string model_field = first_value(*source, "model");
        std::string_view model = base::trim_unicode_space(model_field);
        Field* t = first_field(*source, "text");
        if ((model.empty() || model == "wikitext") && t && t->second) {
          chosen = 2;
          chosen_text = std::move(*t->second);  // the revision is dropped below
        }
      }
    }
    main_content.reset();
    revision.reset();
  }

  void end() {
    if (error) return;
    unsigned d = depth;
    // This test must come before the depth tests, because a captured field can close at a depth
    // they also match. Here d still counts the closing element: 2 for a page, 3 for a revision, 4
    // for a slot.
    if (capture && d == capture->start_depth) {
      auto& list = list_of(capture->record);
      if (list && !first_field(*list, capture->name))
        list->emplace_back(std::move(capture->name),
                           capture->keep ? std::optional<std::string>(std::move(capture->value)) : std::nullopt);
      capture.reset();
    } else if (d == 2 && siteinfo) {
      std::string base(base::trim_unicode_space(first_value(*siteinfo, "base")));
      std::string low = base::ascii_lower(base);
      std::size_t scheme = low.starts_with("http://") ? 7 : low.starts_with("https://") ? 8 : 0;
      if (scheme) {
        // A host must stand between the scheme and the first '/', '?' or '#', otherwise no link
        // base is set. The lowercased copy serves only these tests; resolve_url gets the original
        // spelling.
        std::size_t host_end = low.find_first_of("#/?", scheme);
        if ((host_end == std::string::npos ? low.size() : host_end) > scheme) site_link_base = resolve_url(base, "./");
      }
      siteinfo.reset();
    } else if (d == 2 && page) {
      if (chosen == 2) pages.push_back(WikiPage{first_value(*page, "title"), std::move(chosen_text), site_link_base});
      page.reset();
      chosen = 0;
      chosen_text.clear();
    } else if (d == 3 && revision) {
      end_revision();
    } else if (d == 4 && content) {
      const Field* role = first_field(*content, "role");
      // Only the first slot whose role is exactly "main" is kept, and it outlives its element
      // until end_revision uses it.
      if (!main_content && role && role->second && *role->second == "main") main_content = std::move(content);
      content.reset();
    }
    --depth;
    bindings.resize(binding_marks.back());
    binding_marks.pop_back();
  }

  std::string expat_message() {
    XML_Error code = XML_GetErrorCode(parser);
    if (code == XML_ERROR_UNDEFINED_ENTITY) {
      // Expat gives a negative index when it has no position, hence the clamp. Slices are fed in
      // order from the start of text, so the index is also an offset into it, and the message can
      // quote the entity, such as "&nbsp;".
      auto at = static_cast<std::size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser)));
      if (at < text.size() && text[at] == '&') {
        std::size_t semi = text.find(';', at);
        if (semi != std::string_view::npos && semi - at < 64)
          return fmt::format("undefined entity {}", text.substr(at, semi + 1 - at));
      }
    }
    const XML_LChar* s = XML_ErrorString(code);
    return s ? s : "XML error";
  }
};

}  // namespace

std::expected<std::vector<WikiPage>, std::string> read_export(std::string_view text, std::uint64_t max_page_chars) {
  Reader r;
  r.max_page_chars = max_page_chars;
  r.text = text;
  // The text is already decoded; the declared encoding must not decode it again.
  r.parser = XML_ParserCreate("UTF-8");
  if (!r.parser) return std::unexpected(std::string("Could not parse the MediaWiki XML: out of memory"));
  // Expat holds this pointer for the whole parse, so r must stay where it is until the parser is
  // freed.
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(
      r.parser, [](void* u, const XML_Char* n, const XML_Char** a) { static_cast<Reader*>(u)->start(n, a); },
      [](void* u, const XML_Char*) { static_cast<Reader*>(u)->end(); });
  XML_SetCharacterDataHandler(r.parser, [](void* u, const XML_Char* s, int len) {
    static_cast<Reader*>(u)->append_text(std::string_view(s, static_cast<std::size_t>(len)));
  });
  XML_SetStartDoctypeDeclHandler(r.parser, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(u)->fail("MediaWiki XML exports cannot contain a DTD.");
  });
  // Feed in slices so that a failure stops the pass early and sizes never overflow an int.
  constexpr std::size_t kSlice = 1 << 20;
  std::size_t pos = 0;
  bool ok = true;
  // The body runs at least once, so empty input still reaches expat as a final piece. Input of 2.5
  // MiB goes in as 1, 1 and 0.5 MiB, and only the last is marked final.
  do {
    std::size_t n = std::min(kSlice, text.size() - pos);
    bool last = pos + n == text.size();
    if (XML_Parse(r.parser, text.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    pos += n;
  } while (pos < text.size());
  std::string message;
  // The reader's own message goes first, because after XML_StopParser expat itself reports only
  // that parsing was aborted. expat_message needs the parser, so it has to run before
  // XML_ParserFree.
  if (r.error) {
    message = *r.error;
  } else if (!ok) {
    message = "Could not parse the MediaWiki XML: " + r.expat_message();
  }
  XML_ParserFree(r.parser);
  // Any failure discards the pages already collected; the caller gets all of them or an error.
  if (!message.empty()) return std::unexpected(std::move(message));
  if (!r.root_seen) return std::unexpected(std::string("Could not parse the MediaWiki XML: no element found"));
  if (r.depth != 0) return std::unexpected(std::string("Could not parse the MediaWiki XML: unclosed token"));
  return std::move(r.pages);
}

}  // namespace vellith::mediawiki
