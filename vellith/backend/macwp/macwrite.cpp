// MacWrite documents: the paragraph records of the main text, header and footer (version 3
// chains them after one another, version 6 keeps three information entries), each record's
// text (plain or four-bit compressed) and its format runs.
#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <utility>
#include <variant>

#include "vellith/backend/macwp/be.h"
#include "vellith/backend/macwp/macwp.h"

namespace vellith::macwp {

namespace {

constexpr std::string_view kTruncated = "mac_wp: a truncated MacWrite document";
// The characters of the four-bit units 0 to 14; 15 escapes one whole byte.
constexpr std::string_view kNibbleChars = " etnroaisdlhcfp";

struct ParagraphRecord {
  std::uint64_t data = 0;
  std::uint16_t length = 0;
  StyledStyle style;
  bool text = false, compressed = false;
};

struct FormatRun {
  std::uint16_t start = 0;
  StyledStyle style;
};

using Zone = std::vector<ParagraphRecord>;

// The style of a record's default or of the version 6 information byte.
StyledStyle style_of_record_byte(std::uint8_t b) {
  StyledStyle s;
  s.bold = (b & 0x02) != 0;
  s.italic = (b & 0x04) != 0;
  s.underline = (b & 0x08) != 0;
  s.script = (b & 0x40) != 0 ? 2 : (b & 0x80) != 0 ? 1 : 0;
  return s;
}

StyledStyle style_of_run_byte(std::uint8_t b) {
  StyledStyle s;
  s.bold = (b & 0x01) != 0;
  s.italic = (b & 0x02) != 0;
  s.underline = (b & 0x04) != 0;
  s.script = (b & 0x20) != 0 ? 2 : (b & 0x40) != 0 ? 1 : 0;
  return s;
}

// Version 3: the records of the three zones follow each other from the offset at byte 2; the
// first record that does not fit ends them all.
std::array<Zone, 3> read_version3_records(std::string_view f) {
  std::array<Zone, 3> zones;
  const std::uint64_t counts[3] = {f.size() >= 6 ? be16(f, 4) : 0u, f.size() >= 8 ? be16(f, 6) : 0u,
                                   f.size() >= 10 ? be16(f, 8) : 0u};
  std::uint64_t q = be16(f, 2);
  for (std::size_t z = 0; z < 3; ++z) {
    for (std::uint64_t i = 0; i < counts[z]; ++i) {
      if (!fits(f, q, 4)) return zones;
      const std::uint16_t d = be16(f, q + 2);
      if (!fits(f, q + 4, d)) return zones;
      ParagraphRecord r;
      r.data = q + 4;
      r.length = d;
      r.text = (be16(f, q) & 7) == 1;
      zones[z].push_back(r);
      q += 4 + d;
    }
  }
  return zones;
}

// Version 6: information entries for the footer, header and main text at 172, 218 and 264.
std::variant<std::array<Zone, 3>, std::string> read_version6_records(std::string_view f) {
  if (f.size() < 178 + 46 * 2) return std::string(kTruncated);
  std::array<Zone, 3> zones;
  constexpr std::size_t kZoneOfEntry[3] = {2, 1, 0};  // footer, header, main
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::uint64_t at = be32(f, 172 + 46 * i), size = be16(f, 176 + 46 * i);
    if (!fits(f, at, size)) continue;
    Zone& zone = zones[kZoneOfEntry[i]];
    for (std::uint64_t k = 0; k < size / 16; ++k) {
      const std::uint64_t e = at + 16 * k;
      ParagraphRecord r;
      r.text = static_cast<std::int16_t>(be16(f, e)) > 0;
      r.compressed = (byte_at(f, e + 8) & 0x08) != 0;
      r.data = static_cast<std::uint64_t>(byte_at(f, e + 9)) << 16 | be16(f, e + 10);
      r.length = be16(f, e + 12);
      r.style = style_of_record_byte(byte_at(f, e + 15));
      zone.push_back(r);
    }
  }
  return zones;
}

// The text bytes of one record and how many bytes of its data they took.
std::pair<std::string, std::uint64_t> record_text(std::string_view d, bool compressed) {
  const std::uint64_t t = d.size() >= 2 ? be16(d, 0) : 0;
  std::string out;
  if (d.size() < 2) return {out, 0};
  if (!compressed) {
    const std::uint64_t n = std::min<std::uint64_t>(t, d.size() - 2);
    return {std::string(d.substr(2, n)), n};
  }
  const std::uint64_t units = 2 * (d.size() - 2);
  auto unit = [&](std::uint64_t u) -> std::uint8_t {
    const std::uint8_t b = byte_at(d, 2 + u / 2);
    return u % 2 == 0 ? b >> 4 : b & 0x0F;
  };
  std::uint64_t u = 0;
  while (out.size() < t && u < units) {
    const std::uint8_t v = unit(u++);
    if (v < 15) {
      out.push_back(kNibbleChars[v]);
      continue;
    }
    if (u >= units) break;
    const std::uint8_t high = unit(u++);
    if (u >= units) break;
    const std::uint8_t low = unit(u++);
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return {out, (u + 1) / 2};
}

std::vector<FormatRun> record_runs(std::string_view d, std::uint64_t consumed) {
  std::vector<FormatRun> runs;
  const std::uint64_t c = consumed + consumed % 2;
  if (d.size() < c + 4) return runs;
  const std::uint64_t f = be16(d, 2 + c);
  if (d.size() < c + 4 + f) return runs;
  for (std::uint64_t i = 0; i < f / 6; ++i) {
    const std::uint64_t at = 4 + c + 6 * i;
    runs.push_back(FormatRun{be16(d, at), style_of_run_byte(byte_at(d, at + 3))});
  }
  return runs;
}

// The paragraphs of one record: the style of each character is that of the last run (in the
// record's order) starting at or before it, else the record's default.
void record_paragraphs(std::string_view d, const ParagraphRecord& r, std::vector<StyledText>& out) {
  auto [bytes, consumed] = record_text(d, r.compressed);
  const std::vector<FormatRun> runs = record_runs(d, consumed);
  // Runs by start; the running maximum of the record index tells which one is the last.
  std::vector<std::size_t> order(runs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return runs[a].start != runs[b].start ? runs[a].start < runs[b].start : a < b;
  });
  std::size_t next = 0;
  bool any = false;
  std::size_t last = 0;
  StyledText builder;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    while (next < order.size() && runs[order[next]].start <= i) {
      last = any ? std::max(last, order[next]) : order[next];
      any = true;
      ++next;
    }
    const StyledStyle& style = any ? runs[last].style : r.style;
    const char32_t c = mac_roman_char(static_cast<std::uint8_t>(bytes[i]));
    if (c == 0x0D)
      out.push_back(std::exchange(builder, {}));
    else
      push_styled_char(builder, c, style);
  }
  out.push_back(std::move(builder));
}

}  // namespace

std::variant<MacText, std::string> read_macwrite(std::string_view f, std::uint16_t version) {
  std::array<Zone, 3> zones;
  if (version == 3) {
    if (f.size() < 4) return std::string(kTruncated);
    zones = read_version3_records(f);
  } else {
    auto read = read_version6_records(f);
    if (auto* message = std::get_if<std::string>(&read)) return std::move(*message);
    zones = std::move(std::get<std::array<Zone, 3>>(read));
  }
  MacText out;
  constexpr std::string_view kLabels[3] = {{}, "page_header", "page_footer"};
  // Records of a sound file own their data, so all of it together is no longer than the file;
  // records that point at the same data again and again stop once twice that was read.
  const std::uint64_t budget = 2 * static_cast<std::uint64_t>(f.size());
  std::uint64_t decoded = 0;
  for (std::size_t z = 0; z < 3; ++z) {
    for (const ParagraphRecord& r : zones[z]) {
      if (decoded > budget) return out;
      if (!r.text || !fits(f, r.data, r.length)) continue;
      decoded += r.length;
      std::vector<StyledText> paragraphs;
      record_paragraphs(f.substr(r.data, r.length), r, paragraphs);
      for (StyledText& p : paragraphs) {
        if (z == 0) {
          out.body.emplace_back(std::move(p));
          continue;
        }
        std::string text;
        for (const StyledRun& run : p.runs) text += run.text;
        push_furniture_text(out.furniture, kLabels[z], text);
      }
    }
  }
  return out;
}

}  // namespace vellith::macwp
