// Recognition of Works files and their look-alikes, and the paragraph builder both forms use.
#include "vellith/backend/works/works.h"

#include <algorithm>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/styled_text.h"

namespace vellith {

namespace {

// Tells the two Works forms from similar files by container streams or leading bytes, runs the
// matching reader on one WorksBuilder and returns its document. The readers append text with the
// format found by works_format_at, and finish_works_paragraph turns the pending runs into a node
// holding both Markdown and styled spans. The Markdown renderer takes plain runs, independent of
// the builder.
bool ends_in_space(std::string_view s) { return !s.empty() && base::trim_unicode_space_end(s).size() != s.size(); }

std::string tabs_to_spaces(std::string_view s) {
  std::string out(s);
  std::ranges::replace(out, '\t', ' ');
  return out;
}

std::unexpected<ConvertError> wps_error(std::string_view text) {
  return std::unexpected(ConvertError::parse("wps: " + std::string(text)));
}

constexpr std::string_view kNotWorks = "not a Microsoft Works document (no Works header or OLE container)";
constexpr std::string_view kDatabase = "Microsoft Works database (.wdb), not a word-processor document";

// The reading has already filled b when this runs; an error discards the partial document, and
// success flushes text still pending.
ReaderOutcome finish(WorksBuilder& b, std::expected<void, ConvertError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  finish_works_paragraph(b);
  return std::move(b.document);
}

}  // namespace

WorksFormat works_format_at(const std::vector<WorksMark>& marks, std::uint64_t pos) {
  // Needs sorted marks. With marks at 256, 300 and 300, position 300 gets the third and 299 the
  // first; one before 256 gets plain.
  auto it = std::upper_bound(marks.begin(), marks.end(), pos,
                             [](std::uint64_t p, const WorksMark& m) { return p < m.position; });
  return it == marks.begin() ? WorksFormat{} : std::prev(it)->format;
}

void append_works_text(WorksBuilder& b, std::string_view text, const WorksFormat& f) {
  // Joining equal neighbours keeps the renderer from closing and reopening the same marks in the
  // middle of a phrase.
  if (!b.pending.empty() && b.pending.back().format == f) {
    b.pending.back().text.append(text);
    return;
  }
  b.pending.push_back(WorksRun{std::string(text), f});
}

void works_soft_space(WorksBuilder& b, const WorksFormat& f) {
  // Nothing is added at the start of a paragraph or after existing white space, so runs of breaks
  // leave one space.
  if (b.pending.empty() || b.pending.back().text.empty() || ends_in_space(b.pending.back().text)) return;
  append_works_text(b, " ", f);
}

std::string render_runs_markdown(const std::vector<WorksRun>& runs) {
  std::string out;
  for (const WorksRun& r : runs) {
    std::string t = tabs_to_spaces(r.text);
    // Marks around white space alone would show up as literal asterisks, so such a run is copied
    // unmarked. It also guarantees a non-empty core below.
    if (!base::has_non_space(t)) {
      out += t;
      continue;
    }
    std::string_view v = t;
    // White space moves outside the marks, because Markdown emphasis does not open before a space
    // or close after one: a bold " word " becomes " **word** ".
    std::size_t lead = v.size() - base::trim_unicode_space_start(v).size();
    std::size_t trail = v.size() - base::trim_unicode_space_end(v).size();
    // Escaping comes before the marks are added, so they are not escaped themselves. Underline and
    // script have no mark here and survive only in the spans.
    std::string core = escape_html_text(escape_underscores(v.substr(lead, v.size() - lead - trail)));
    if (r.format.bold) core = "**" + core + "**";
    if (r.format.italic) core = "*" + core + "*";
    if (r.format.strike) core = "~~" + core + "~~";
    out.append(v.substr(0, lead));
    out += core;
    out.append(v.substr(v.size() - trail));
  }
  return out;
}

void finish_works_paragraph(WorksBuilder& b) {
  // Pending is emptied before the blank check, so white space alone never carries over into the
  // next paragraph.
  std::vector<WorksRun> runs = std::exchange(b.pending, {});
  std::string rendered = render_runs_markdown(runs);
  std::string_view text = base::trim_unicode_space(rendered);
  if (text.empty()) return;
  std::vector<StyledSpan> spans;
  for (const WorksRun& r : runs) {
    if (!base::has_non_space(r.text)) continue;
    StyledSpan s;
    s.text = tabs_to_spaces(r.text);
    s.bold = r.format.bold != 0;
    s.italic = r.format.italic != 0;
    s.underline = r.format.underline != 0;
    s.strikethrough = r.format.strike != 0;
    s.script = r.format.script;
    spans.push_back(std::move(s));
  }
  push_node(b.document, styled_text_fragment(std::string(text), std::move(spans), false));
}

ReaderOutcome wps_convert(const ConvertSource& source) {
  std::string_view bytes = source.data();
  WorksBuilder b{new_document(source.name), {}};
  // Containers are recognised first. Within one, MN0 is tried before CONTENTS, so a file with both
  // is read in the legacy form.
  if (bytes.size() >= 8 && bytes.starts_with(kCfbSignature)) {
    auto cfb = open_cfb(bytes);
    if (!cfb) return wps_error("unreadable OLE container");
    auto stream = [&](std::string_view name) -> std::optional<std::string> {
      auto id = find_cfb_stream(*cfb, name);
      return id ? read_cfb_stream(*cfb, *id) : std::nullopt;
    };
    if (auto mn0 = stream("MN0")) {
      auto mm = stream("MM");
      if (mm && mm->size() >= 2 && mm->starts_with("\x44\x4E"))
        return wps_error("Microsoft Works for Macintosh document (not supported)");
      if (mn0->size() >= 2 && mn0->starts_with("\xFF\x54")) return wps_error(kDatabase);
      return finish(b, convert_works_legacy(*mn0, b));
    }
    auto contents = stream("CONTENTS");
    if (!contents) return wps_error("OLE container without a Works document stream (no MN0 / CONTENTS)");
    std::string_view c = *contents;
    // The two comparisons share the K at byte 3: the stream must begin with CHNKWKS or CHNKINK,
    // which is why seven bytes are required.
    if (c.size() < 7 || !c.starts_with("CHNK") || (c.substr(3, 4) != "KWKS" && c.substr(3, 4) != "KINK"))
      return wps_error("CONTENTS stream is not a Works word-processor document");
    return finish(b, read_works_contents(c, b));
  }
  if (bytes.size() < 2) return wps_error(kNotWorks);
  auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  if (b1 == 0x54 && (b0 == 0x20 || b0 == 0xFF)) return wps_error(kDatabase);
  // A bare legacy stream is known by 0xFE in the second byte and a first byte below 8.
  if (b1 == 0xFE && b0 < 8) return finish(b, convert_works_legacy(bytes, b));
  if (b1 == 0x00 && b0 == 0xFF && bytes.size() >= 3 && bytes[2] == 0x02)
    return wps_error("Microsoft Works spreadsheet (.wks), not a word-processor document (convert it as .wks)");
  return wps_error(kNotWorks);
}

ReaderOutcome route_works(ReaderContext& c) { return wps_convert(c.source); }

}  // namespace vellith
