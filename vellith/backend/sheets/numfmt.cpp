/*
 * Turns cell values into display text, following a spreadsheet format code where the code can be
 * rendered. cell_value_text prepares a typed value and a plain fallback; format_cell_number then
 * sends the value to the number, elapsed-time or date renderer. An empty optional from a renderer
 * means the code is not supported and the fallback is used, whereas an empty string is a real
 * result that shows nothing. Date serials are first converted to calendar fields or durations, and
 * read_workbook_styles supplies the codes by style position. The renderers share one set of
 * compiled patterns, which is not changed after it is built.
 */
#include "vellith/backend/sheets/numfmt.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith::sheets {

namespace {

// Indexed by the numeric value of CellError, so the order here must follow that enum.
// parse_cell_error leaves the last slot out of its search.
constexpr std::array<std::string_view, 17> kErrorTexts = {
    "#DIV/0!", "#N/A",      "#NAME?",    "#NULL!",  "#NUM!",     "#REF!",  "#VALUE!",  "#DATA!", "#SPILL!",
    "#CALC!",  "#BLOCKED!", "#UNKNOWN!", "#FIELD!", "#CONNECT!", "#BUSY!", "#PYTHON!", "",
};

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// The engine's patterns, compiled once per process.
struct Patterns {
  // Longer runs stand before shorter ones so that yyyy is taken as one token and not as two yy.
  // Characters outside this list make tokenise fail, which declines the whole code.
  base::Regex date_tokens =
      base::Regex::builtin(R"re((?i)"[^"]*"|\\.|am/pm|yyyy|yy|mmmmm|mmmm|mmm|mm|m|dddd|ddd|dd|d|hh|h|ss|s|[ :/.,-])re");
  base::Regex colour_tags = base::Regex::builtin(R"re((?i)\[(?:Black|Blue|Cyan|Green|Magenta|Red|White|Yellow)\])re");
  // Captures the symbol and drops the locale part: [$€-407] yields €. A tag with no symbol, such
  // as [$-409], does not match and keeps its bracket, which makes render_number decline.
  base::Regex currency_tags = base::Regex::builtin(R"re(\[\$([^\]\-]+)(?:-[0-9a-fA-F]+)?\])re");
  base::Regex literal_only = base::Regex::builtin(R"re(^(?:"[^"]*"|\\.|[ ?])*$)re");
  base::Regex quoted_text = base::Regex::builtin(R"re("([^"]*)")re");
  base::Regex escaped_punct = base::Regex::builtin(R"re(\\([()\p{Sc} -]))re");
  // The groups are the prefix, the integer layout, the decimal zeros and the suffix. The match
  // spans the whole section, so scientific and fraction layouts are declined.
  base::Regex number_layout = base::Regex::builtin(R"re(^([\p{Sc}( -]*)(#,##0|0)(?:\.(0{1,15}))?([\p{Sc}% )-]*)$)re");
  base::Regex currency_symbol = base::Regex::builtin(R"re(\p{Sc})re");
  base::Regex elapsed_tokens = base::Regex::builtin(R"re((?i)"[^"]*"|\\.|\[(?:h+|m+|s+)\]|mm?|ss?|[ :/.,-])re");
  base::Regex literal = base::Regex::builtin(R"re("([^"]*)"|\\(.))re");
  // Quoted and escaped text is matched as well, although it is kept unchanged, so that an
  // underscore or asterisk inside it is not taken for a spacing mark.
  base::Regex fill_spacing = base::Regex::builtin(R"re("[^"]*"|\\.|_.|\*.)re");
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// All matches end to end covering the whole code; none when a character is left over.
std::optional<std::vector<std::string_view>> tokenise(const base::Regex& re, std::string_view code) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < code.size()) {
    auto m = re.match_at(code, pos);
    // An empty match would leave `pos` where it is and loop forever, so it counts as a failure.
    if (!m || m->end() <= pos) return std::nullopt;
    out.push_back(code.substr(pos, m->end() - pos));
    pos = m->end();
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string pad_num(uint64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string year_text(int64_t y) {
  std::string s = pad_num(static_cast<uint64_t>(y < 0 ? -y : y), 4);
  return y < 0 ? "-" + s : s;
}

// The fixed text of x with the fewest decimals (none to eight) that reads back as x, when x has
// at most fifteen significant digits there: m / 10^k is correctly rounded, so it equals x exactly
// when the k-decimal text rounds to x, and fifteen digits name one double, so that text is the
// shortest round-trip one. Sheet values are mostly like this; others are left to to_chars.
std::optional<std::string> few_decimals_text(double x) {
  static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double a = std::fabs(x);
  // Written as a negated comparison so that NaN is refused too. Zero also leaves here, through the
  // lower bound.
  if (!(a < 1e7) || a < 1e-8) return std::nullopt;
  for (int k = 0; k <= 8; ++k) {
    const double m = std::round(a * kScale[k]);
    if (m >= 1e15) return std::nullopt;
    // For 0.05 the test fails at k = 0 and 1, then holds at k = 2 with m = 5. The one digit is
    // shorter than the two decimals, so a zero is put in front to give 0.05.
    if (m / kScale[k] != a) continue;
    const auto n = static_cast<uint64_t>(m);
    std::array<char, 32> digits;
    auto r = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    const auto len = static_cast<std::size_t>(r.ptr - digits.data());
    const auto decimals = static_cast<std::size_t>(k);
    std::string out;
    out.reserve(len + decimals + 3);
    if (std::signbit(x)) out += '-';
    if (decimals == 0) {
      out.append(digits.data(), len);
    } else if (len <= decimals) {
      out += "0.";
      out.append(decimals - len, '0');
      out.append(digits.data(), len);
    } else {
      out.append(digits.data(), len - decimals);
      out += '.';
      out.append(digits.data() + (len - decimals), decimals);
    }
    return out;
  }
  return std::nullopt;
}

// The shortest round-trip decimal text of a finite |x| without exponent.
std::string shortest_fixed(double x) {
  if (auto quick = few_decimals_text(x)) return std::move(*quick);
  // The largest double needs 309 digits and the smallest ones fewer than 330 characters, sign
  // included, so the buffer cannot run out and the error code is not checked.
  std::array<char, 400> buf;  // to_chars writes every byte it reports
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

// True when the first section holds a date or time letter outside quotes and brackets that is not
// escaped by a backslash or underscore. A plain number under such a code is then left to the
// fallback.
bool date_guard_declines(std::string_view code) {
  std::string_view head = code.substr(0, code.find(';'));
  std::string filtered;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '"' && i + 1 < head.size()) {
      std::size_t close = head.find('"', i + 1);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
      filtered += c;
      continue;
    }
    if (c == '[' && i + 1 < head.size()) {
      std::size_t close = head.find(']', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = head.substr(i + 1, close - i - 1);
        // Only the bracket is consumed here, so the unit letter is scanned next and causes a
        // decline. Other brackets are dropped whole, or the d in [Red] would count as a day.
        if (inner == "h" || inner == "m" || inner == "s" || inner == "hh" || inner == "mm" || inner == "ss") {
          filtered += c;
          continue;
        }
        i = close;
        continue;
      }
      filtered += c;
      continue;
    }
    filtered += c;
  }
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    char c = filtered[i];
    if (std::string_view("DHMSYdhmsy").find(c) == std::string_view::npos) continue;
    char prev = i > 0 ? filtered[i - 1] : '\0';
    if (prev != '\\' && prev != '_') return true;
  }
  return false;
}

// Picks the section for the value's sign, reduces it to a literal or to one prefix-digits-suffix
// layout, and rounds in decimal text. A numeric layout is rendered only with exactly one currency
// symbol or percent sign; a code like 0.00 is declined and shows the plain number.
std::optional<std::string> render_number(double x, std::string code) {
  const Patterns& p = patterns();
  if (date_guard_declines(code)) return std::nullopt;
  if (!std::isfinite(x)) return std::nullopt;
  // This is the text builtin_format_code gives for id 44, which has no semicolons. Unless it is
  // swapped for the separated form, the split below would see a single section.
  if (code == R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))")
    code = R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))";
  code = p.colour_tags.replace_all(code, [](const base::RegexMatch&) { return std::string(); });
  // The symbol is put in quotes so that it is handled as literal text from here on.
  code = p.currency_tags.replace_all(code, [](const base::RegexMatch& m) { return "\"" + m.group(1) + "\""; });
  // A bracket still present is a condition, a locale or something else not handled here. An
  // escaped semicolon is refused because the split below knows only about quotes.
  if (code.find('[') != std::string::npos || code.find("\\;") != std::string::npos) return std::nullopt;

  std::vector<std::string> sections(1);
  bool quoted = false;
  for (char c : code) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  if (sections.size() > 4) return std::nullopt;
  std::size_t n = sections.size();
  std::string section;
  // Tells whether a minus must be added for a negative value. A section meant for negatives brings
  // its own mark, such as parentheses, so there it is turned off.
  bool sign = true;
  if (x < 0 && n >= 2) {
    section = sections[1];
    sign = false;
  } else if (x == 0) {
    if (n >= 3) {
      section = sections[2];
      sign = false;
    } else {
      section = sections[0];
    }
  } else {
    section = sections[0];
  }

  // A fill mark becomes one space and an underscore pair disappears, so `_("$"* #,##0.00_)` is
  // reduced to `"$" #,##0.00`, and 1234.5 ends up as $ 1,234.50.
  section = p.fill_spacing.replace_all(section, [](const base::RegexMatch& m) {
    std::string_view t = m.view(0);
    if (t.front() == '*') return std::string(" ");
    if (t.front() == '_') return std::string();
    return std::string(t);
  });
  section = std::string(base::trim_unicode_space(section));
  // An empty section hides the value: -5 under 0%;; selects the empty second section and shows
  // nothing.
  if (section.empty()) return std::string();

  if (p.literal_only.search(section)) {
    std::string s;
    for (char c : section)
      if (c != '?') s += c;
    s = p.literal.replace_all(s, [](const base::RegexMatch& m) { return m.has(1) ? m.group(1) : m.group(2); });
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::string_view rest(s.data() + i, s.size() - i);
      std::string_view trimmed = base::trim_unicode_space_start(rest);
      i += rest.size() - trimmed.size();
      if (i >= s.size()) break;
      std::size_t j = i;
      while (j < s.size()) {
        std::string_view tail(s.data() + j, s.size() - j);
        if (base::trim_unicode_space_start(tail).size() != tail.size()) break;
        // Step over one UTF-8 character.
        ++j;
        while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
      }
      if (!out.empty()) out += ' ';
      out.append(s, i, j - i);
      i = j;
    }
    return out;
  }
  {
    bool bad = false;
    std::size_t pos = 0;
    while (auto m = p.quoted_text.find(section, pos)) {
      // The quotes are removed next, after which these characters could no longer be told from
      // layout characters.
      if (m->view(1).find_first_of(",.#%0") != std::string_view::npos) bad = true;
      pos = m->end();
    }
    if (bad) return std::nullopt;
  }
  std::string unquoted;
  for (char c : section)
    if (c != '"') unquoted += c;
  section = p.escaped_punct.replace_all(unquoted, [](const base::RegexMatch& m) { return m.group(1); });
  auto layout = p.number_layout.find(section);
  if (!layout) return std::nullopt;
  std::size_t currencies = 0;
  for (std::size_t pos = 0;;) {
    auto m = p.currency_symbol.find(section, pos);
    if (!m) break;
    ++currencies;
    pos = m->end();
  }
  std::size_t percents = 0;
  for (char c : section) percents += c == '%';
  if (currencies > 1 || percents > 1 || currencies + percents == 0) return std::nullopt;

  // Rounding works on the shortest decimal text and not on the binary value. So 1.005 with two
  // decimals becomes 1.01, although the stored double lies slightly below 1.005.
  std::string digits = shortest_fixed(std::fabs(x));
  std::string int_digits = digits.substr(0, digits.find('.'));
  std::string frac_digits = digits.find('.') == std::string::npos ? std::string() : digits.substr(digits.find('.') + 1);
  // Multiplies by 100 by moving two digits over the point, which adds no floating-point error:
  // 0.075 goes from 0 and 075 to 007 and 5, and without the leading zeros reads 7.5.
  if (percents == 1) {
    for (int k = 0; k < 2; ++k) {
      if (frac_digits.empty()) {
        int_digits += '0';
      } else {
        int_digits += frac_digits.front();
        frac_digits.erase(0, 1);
      }
    }
    while (int_digits.size() > 1 && int_digits.front() == '0') int_digits.erase(0, 1);
  }
  std::size_t d = layout->has(3) ? layout->view(3).size() : 0;
  if (frac_digits.size() > d) {
    bool up = frac_digits[d] >= '5';
    frac_digits.resize(d);
    if (up) {
      // The integer and decimal digits are joined so that a carry can cross the point.
      std::string all = int_digits + frac_digits;
      std::size_t k = all.size();
      while (k > 0) {
        if (all[k - 1] == '9') {
          all[k - 1] = '0';
          --k;
          continue;
        }
        ++all[k - 1];
        break;
      }
      // Every digit was a 9, so the number grows by one place: 9.995 with two decimals goes from
      // 999 to 000, then to 1000, which is cut into 10 and 00. The second cut uses the new length
      // of int_digits.
      if (k == 0) {
        all.insert(all.begin(), '1');
        int_digits = all.substr(0, int_digits.size() + 1);
        frac_digits = all.substr(int_digits.size());
      } else {
        int_digits = all.substr(0, int_digits.size());
        frac_digits = all.substr(int_digits.size());
      }
    }
  }
  frac_digits.resize(d, '0');
  std::string number;
  bool group = layout->view(2).find(',') != std::string_view::npos;
  for (std::size_t i = 0; i < int_digits.size(); ++i) {
    std::size_t right = int_digits.size() - i;
    // A comma goes in wherever the digits still to come are a multiple of three, but not before
    // the first: 1234567 gives 1,234,567.
    if (group && i > 0 && right % 3 == 0) number += ',';
    number += int_digits[i];
  }
  if (d > 0) number += "." + frac_digits;
  std::string out;
  // The minus comes before the prefix, so -5 under $0.00 reads -$5.00.
  if (x < 0 && sign) out += '-';
  out += layout->view(1);
  out += number;
  out += layout->view(4);
  return out;
}

std::string datetime_iso(const FvDateTime& v, bool with_time) {
  std::string s = fmt::format("{}-{:02}-{:02}", year_text(v.year), v.month, v.day);
  if (!with_time) return s;
  s += fmt::format(" {:02}:{:02}:{:02}", v.hour, v.minute, v.second);
  if (v.microsecond != 0) s += fmt::format(".{:06}", v.microsecond);
  return s;
}

// Accepts a date-time or a time of day. A time of day has no calendar fields, so codes that ask
// for a day, year or numeric month are declined for it.
std::optional<std::string> render_datetime(const FormatValue& value, std::string_view code) {
  const Patterns& p = patterns();
  const FvDateTime* dt = std::get_if<FvDateTime>(&value);
  const FvTime* tm = std::get_if<FvTime>(&value);
  std::string lowered = lower_ascii(code);
  // These two codes, which builtin_format_code gives for ids 22 and 14, are written in ISO order
  // and not as they are spelled.
  if (dt && lowered == "m/d/yy h:mm") return datetime_iso(*dt, true);
  if (dt && lowered == "mm-dd-yy") return datetime_iso(*dt, false);
  auto tokens = tokenise(p.date_tokens, code);
  if (!tokens) return std::nullopt;
  FvDateTime v;
  if (dt) {
    v = *dt;
  } else if (tm) {
    v.hour = tm->hour;
    v.minute = tm->minute;
    v.second = tm->second;
    v.microsecond = tm->microsecond;
  }
  // Holds only the letter tokens, in order, so that the neighbours of an m can be found without
  // the separators between them. `k` must advance once per letter token to stay in step.
  std::vector<std::string> letters;
  for (auto t : *tokens)
    if (is_ascii_letter(t.front())) letters.push_back(lower_ascii(t));
  for (const auto& l : letters)
    if (tm && (l.front() == 'd' || l.front() == 'y')) return std::nullopt;
  bool twelve = false;
  for (const auto& l : letters) twelve = twelve || l == "am/pm";
  std::string out;
  std::size_t k = 0;
  for (auto t : *tokens) {
    if (t.front() == '"') {
      out += t.substr(1, t.size() - 2);
      continue;
    }
    if (t.front() == '\\') {
      out += t.substr(1);
      continue;
    }
    if (!is_ascii_letter(t.front())) {
      out += t;
      continue;
    }
    const std::string& l = letters[k];
    std::string prev = k > 0 ? letters[k - 1] : std::string();
    std::string next = k + 1 < letters.size() ? letters[k + 1] : std::string();
    ++k;
    if (l == "m" || l == "mm") {
      // An m means minutes right after an hour or right before a second, otherwise the month. In
      // h:mm it follows h, in mm:ss it precedes ss, and in d-mmm-yy the longer token is handled
      // separately.
      bool minute = prev == "h" || prev == "hh" || next == "s" || next == "ss";
      if (minute) {
        out += pad_num(v.minute, l.size());
      } else {
        if (tm) return std::nullopt;
        out += pad_num(v.month, l.size());
      }
    } else if (l == "d" || l == "dd") {
      out += pad_num(v.day, l.size());
    } else if (l == "h" || l == "hh") {
      uint32_t h = v.hour;
      if (twelve) {
        // On the twelve-hour clock 0 and 12 both show 12, and 13 shows 1.
        h %= 12;
        if (h == 0) h = 12;
      }
      out += pad_num(h, l.size());
    } else if (l == "s" || l == "ss") {
      out += pad_num(v.second, l.size());
    } else if (l == "yy") {
      int64_t y = v.year % 100;
      // The remainder takes the sign of the year, so a negative year is brought back into 0 to 99.
      if (y < 0) y += 100;
      out += pad_num(static_cast<uint64_t>(y), 2);
    } else if (l == "yyyy") {
      out += year_text(v.year);
    } else if (l == "mmm" || l == "mmmm" || l == "mmmmm") {
      if (l == "mmmmm" && tm) return std::nullopt;
      std::string_view name = kMonths[(v.month >= 1 && v.month <= 12 ? v.month : 1) - 1];
      out += l == "mmm" ? name.substr(0, 3) : l == "mmmm" ? name : name.substr(0, 1);
    } else if (l == "ddd" || l == "dddd") {
      int64_t days = days_from_civil(v.year, v.month, v.day);
      // Day 0, 1 January 1970, was a Thursday, which is index 3 in a list that starts on Monday.
      int64_t w = (days + 3) % 7;
      if (w < 0) w += 7;
      std::string_view name = kWeekdays[static_cast<std::size_t>(w)];
      out += l == "ddd" ? name.substr(0, 3) : name;
    } else if (l == "am/pm") {
      // Cut from the token itself, so the marker keeps the letter case used in the code.
      out += v.hour > 11 ? t.substr(t.size() - 2) : t.substr(0, 2);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Renders codes such as [h]:mm:ss, where the first unit counts beyond its usual limit. Negative
// durations are declined.
std::optional<std::string> render_elapsed(int64_t micro, std::string_view code) {
  auto tokens = tokenise(patterns().elapsed_tokens, code);
  if (!tokens || micro < 0) return std::nullopt;
  std::vector<std::string> units;
  for (auto t : *tokens)
    if (t.front() == '[' || is_ascii_letter(t.front())) units.push_back(lower_ascii(t));
  if (units.empty() || units[0].front() != '[' || units[0].size() < 2) return std::nullopt;
  std::size_t i = std::string_view("hms").find(units[0][1]);
  if (i == std::string_view::npos) return std::nullopt;
  std::string rest;
  for (std::size_t u = 1; u < units.size(); ++u) rest += units[u].front();
  std::string_view allowed = std::string_view("hms").substr(i + 1);
  // The units after the first must follow it in the order h, m, s with none left out, as each one
  // shows the remainder of the one before. So [h]:mm is accepted and [h]:ss is not.
  if (rest.size() > allowed.size() || allowed.substr(0, rest.size()) != rest) return std::nullopt;
  // Rounds to whole seconds, with a half going up. The sum is unsigned, so even the largest
  // duration does not overflow.
  uint64_t r = (static_cast<uint64_t>(micro) + 500000) / 1000000;
  std::string out;
  for (auto t : *tokens) {
    if (t.front() == '"') {
      out += t.substr(1, t.size() - 2);
    } else if (t.front() == '\\') {
      out += t.substr(1);
    } else if (t.front() == '[' || is_ascii_letter(t.front())) {
      std::string s = lower_ascii(t);
      if (!s.empty() && s.front() == '[') s.erase(0, 1);
      if (!s.empty() && s.back() == ']') s.pop_back();
      uint64_t unit = s.front() == 'h' ? 3600 : s.front() == 'm' ? 60 : 1;
      // For 99005 seconds under [h]:mm:ss this gives 27 with 1805 left, then 30 with 5 left, hence
      // 27:30:05.
      out += pad_num(r / unit, s.size());
      r %= unit;
    } else {
      out += t;
    }
  }
  return out;
}

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// first. The bounds are 2^63, which a double holds exactly.
int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Integer division truncates toward zero, which would put moments before the epoch in the wrong
// day; here -1 divided by 1000 gives -1. The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A CR LF pair and a lone CR each become one LF. Text without a CR is copied as it is.
std::string normalise_newlines(std::string_view s) {
  std::size_t first = s.find('\r');
  if (first == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, first));
  out.reserve(s.size());
  for (std::size_t i = first; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string cell_error_text(const CellErrorValue& e) {
  if (e.kind == CellError::other) return e.text;
  return std::string(kErrorTexts[static_cast<std::size_t>(e.kind)]);
}

// The match is exact, including letter case, and the index found becomes the error kind.
std::optional<CellErrorValue> parse_cell_error(std::string_view text) {
  for (std::size_t i = 0; i + 1 < kErrorTexts.size(); ++i)
    if (kErrorTexts[i] == text) return CellErrorValue{static_cast<CellError>(i), {}};
  return std::nullopt;
}

// Days since 1 January 1970 in the Gregorian calendar. The year is counted from March so that a
// leap day falls at its end, and 400-year eras of 146097 days keep negative years right. For
// 1970-01-01 the shifted year is 1969, era 4, day 135080 of the era, and 584388 + 135080 - 719468
// gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based year. The last step moves January and
// February back into the following calendar year.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The whole text must be a number; leftover characters, an empty text or a value out of range give
// no result.
std::optional<double> parse_number_text(std::string_view t) {
  // [-]digits[.digits] with at most fifteen digits in all: the digits as an integer m and the
  // power 10^k of the decimals are exact doubles, so m / 10^k is the correctly rounded value,
  // which is what std::from_chars gives.
  std::size_t i = t.starts_with('-') ? 1 : 0;
  uint64_t m = 0;
  std::size_t digits = 0, decimals = 0, int_digits = 0;
  bool dot = false, plain = i < t.size();
  for (std::size_t k = i; k < t.size() && plain; ++k) {
    char c = t[k];
    if (c >= '0' && c <= '9') {
      // A long digit string may wrap `m`. That is harmless, since the limit of fifteen digits
      // below then discards it and from_chars reads the text.
      m = m * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      (dot ? decimals : int_digits) += 1;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      plain = false;
    }
  }
  if (plain && int_digits > 0 && (!dot || decimals > 0) && digits <= 15) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double v = static_cast<double>(m) / kPow10[decimals];
    return i == 1 ? -v : v;
  }
  double x = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return x;
}

std::string plain_number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Whole numbers go through an integer, which also turns -0.0 into 0. From 1e15 upwards the value
  // is written in full without an exponent.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<int64_t>(x));
  return shortest_fixed(x);
}

// Converts a day count into a duration, a time of day or a calendar date-time. A serial from 0 up
// to 1 is a time of day, unless rounding to milliseconds fills the whole day.
FormatValue serial_to_format_value(double s, bool is_duration, bool date1904) {
  if (is_duration) {
    int64_t m = saturating_i64(std::round(s * 86'400'000'000.0));
    if (m % 1'000'000 != 0) {
      int64_t secs = floor_div(m, 1'000'000);
      int64_t sub = m - secs * 1'000'000;  // 0 .. 999,999 microseconds
      int64_t ms = sub / 1000;
      int64_t rem = sub % 1000;
      // Rounds to milliseconds with ties to the even one: 1.0005 s becomes 1.000 s and 1.0015 s
      // becomes 1.002 s. A result of 1000 ms carries into the seconds in the sum below.
      if (rem > 500 || (rem == 500 && ms % 2 == 1)) ++ms;
      m = secs * 1'000'000 + ms * 1000;
    }
    return FvDuration{m};
  }
  // Flooring keeps the day fraction non-negative for serials before the epoch as well.
  double day = std::floor(s);
  int64_t ms = saturating_i64(std::round((s - day) * 86'400'000.0));
  if (s >= 0 && s < 1 && ms < 86'400'000) {
    return FvTime{static_cast<uint32_t>(ms / 3'600'000), static_cast<uint32_t>((ms / 60'000) % 60),
                  static_cast<uint32_t>((ms / 1000) % 60), static_cast<uint32_t>((ms % 1000) * 1000)};
  }
  // These are the serials of 1 January 1970 in the 1904 and the 1900 date systems.
  int64_t days = saturating_i64(day) - (date1904 ? 24'107 : 25'569);
  // The 1900 system counts a 29 February 1900 that did not exist, so earlier serials lie one day
  // off. With the shift serial 1 is 1 January 1900, while 61 needs none to be 1 March.
  if (!date1904 && s > 0 && s < 60) days += 1;
  // Far outside any calendar a sheet can mean: keep the arithmetic from overflowing.
  if (days > 106'751'991'167LL) days = 106'751'991'167LL;
  if (days < -106'751'991'167LL) days = -106'751'991'167LL;
  int64_t total = days * 86'400'000 + ms;
  // The day is worked out again from the total, because rounding may have made `ms` a full day,
  // which then carries into the next date.
  int64_t day_no = floor_div(total, 86'400'000);
  int64_t in_day = total - day_no * 86'400'000;
  FvDateTime v;
  civil_from_days(day_no, v.year, v.month, v.day);
  v.hour = static_cast<uint32_t>(in_day / 3'600'000);
  v.minute = static_cast<uint32_t>((in_day / 60'000) % 60);
  v.second = static_cast<uint32_t>((in_day / 1000) % 60);
  v.microsecond = static_cast<uint32_t>((in_day % 1000) * 1000);
  return v;
}

// The plain form of each value kind, used when no code applies. A negative duration is written as
// a negative day count plus a positive time, so minus one hour reads -1 day, 23:00:00.
std::string format_value_text(const FormatValue& value) {
  if (auto* n = std::get_if<FvNumber>(&value)) return plain_number_text(n->value);
  if (auto* dt = std::get_if<FvDateTime>(&value)) return datetime_iso(*dt, true);
  if (auto* t = std::get_if<FvTime>(&value)) {
    std::string s = fmt::format("{:02}:{:02}:{:02}", t->hour, t->minute, t->second);
    if (t->microsecond != 0) s += fmt::format(".{:06}", t->microsecond);
    return s;
  }
  int64_t m = std::get<FvDuration>(value).microseconds;
  constexpr int64_t kDay = 86'400'000'000;
  int64_t days = floor_div(m, kDay);
  int64_t rest = m - days * kDay;
  std::string s;
  if (days != 0) s = fmt::format("{} day{}, ", days, days == 1 || days == -1 ? "" : "s");
  int64_t secs = rest / 1'000'000;
  s += fmt::format("{}:{:02}:{:02}", secs / 3600, (secs / 60) % 60, secs % 60);
  if (rest % 1'000'000 != 0) s += fmt::format(".{:06}", rest % 1'000'000);
  return s;
}

// No result means that the code sets no format or cannot be rendered, and the caller supplies its
// own text. General and @ are treated like an empty code.
std::optional<std::string> format_cell_number(const FormatValue& value, std::string_view code) {
  if (code.empty()) return std::nullopt;
  std::string lowered = lower_ascii(code);
  if (lowered == "general" || lowered == "@") return std::nullopt;
  if (auto* n = std::get_if<FvNumber>(&value)) return render_number(n->value, std::string(code));
  if (auto* d = std::get_if<FvDuration>(&value)) return render_elapsed(d->microseconds, code);
  return render_datetime(value, code);
}

// The text of a cell without a format code. ISO dates and durations pass through unchanged, and
// cell text has its line ends made uniform.
std::string default_cell_text(const CellValue& cell, bool date1904) {
  struct V {
    bool date1904;
    std::string operator()(const CellEmpty&) const { return {}; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double x) const { return plain_number_text(x); }
    std::string operator()(const CellText& t) const { return normalise_newlines(t.text); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const CellDateSerial& d) const {
      return format_value_text(serial_to_format_value(d.serial, d.duration, date1904));
    }
    std::string operator()(const CellIsoDateTime& t) const { return t.text; }
    std::string operator()(const CellIsoDuration& t) const { return t.text; }
    std::string operator()(const CellErrorValue& e) const { return cell_error_text(e); }
  };
  return std::visit(V{date1904}, cell);
}

// Only numbers and date serials are put through the code; text, booleans, errors and ISO values
// ignore it. A null `code` means no format.
std::string cell_value_text(const CellValue& cell, const std::string* code, bool date1904) {
  if (!code) return default_cell_text(cell, date1904);
  FormatValue value;
  std::string fallback;
  if (auto* i = std::get_if<int64_t>(&cell)) {
    value = FvNumber{static_cast<double>(*i)};
    // Taken from the integer itself, because the double made for the renderer cannot hold all
    // integers beyond 2^53.
    fallback = std::to_string(*i);
  } else if (auto* x = std::get_if<double>(&cell)) {
    value = FvNumber{*x};
    fallback = plain_number_text(*x);
  } else if (auto* d = std::get_if<CellDateSerial>(&cell)) {
    value = serial_to_format_value(d->serial, d->duration, date1904);
    fallback = format_value_text(value);
  } else {
    return default_cell_text(cell, date1904);
  }
  if (auto t = format_cell_number(value, *code)) return *t;
  return fallback;
}

// Writes date serials with a T between date and time and leaves out a midnight time: 45292 gives
// 2024-01-01 and 45292.5 gives 2024-01-01T12:00:00. Durations and other cells use their default
// text.
std::string datetime_cell_text(const CellValue& cell, bool date1904) {
  const auto* d = std::get_if<CellDateSerial>(&cell);
  if (!d || d->duration) return default_cell_text(cell, date1904);
  FormatValue v = serial_to_format_value(d->serial, false, date1904);
  if (std::holds_alternative<FvTime>(v)) return format_value_text(v);
  const auto& dt = std::get<FvDateTime>(v);
  std::string s = datetime_iso(dt, false);
  if (dt.hour == 0 && dt.minute == 0 && dt.second == 0 && dt.microsecond == 0) return s;
  return s + fmt::format("T{:02}:{:02}:{:02}", dt.hour, dt.minute, dt.second);
}

// Judges by the letters left once quoted, escaped, padded and bracketed parts are removed. A d or
// y is enough; an m counts only without h or s, since beside them it may mean minutes. So mmm is a
// date format, while mm:ss and h:mm are not. An unclosed quote or bracket ends the scan.
bool is_date_format(std::string_view code) {
  std::string reduced;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '*' || c == '\\' || c == '_') {
      ++i;
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else {
      reduced += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  bool has_d = reduced.find('d') != std::string::npos, has_y = reduced.find('y') != std::string::npos;
  bool has_m = reduced.find('m') != std::string::npos, has_h = reduced.find('h') != std::string::npos;
  bool has_s = reduced.find('s') != std::string::npos;
  return has_d || has_y || (has_m && !has_h && !has_s);
}

// Looks for a bracket holding a run of one unit letter, as in [h] or [mm]. A colour such as
// [Magenta] starts with m but fails, because the run is not followed by the closing bracket.
bool is_duration_format(std::string_view code) {
  std::string l = lower_ascii(code);
  for (std::size_t i = 0; i + 2 < l.size(); ++i)
    if (l[i] == '[' && (l[i + 1] == 'h' || l[i + 1] == 'm' || l[i + 1] == 's')) {
      std::size_t j = i + 1;
      while (j < l.size() && l[j] == l[i + 1]) ++j;
      if (j < l.size() && l[j] == ']') return true;
    }
  return false;
}

std::optional<std::string> builtin_format_code(uint32_t id, const CustomFormats& custom) {
  // The workbook's own codes come first, so a file may redefine a built-in id.
  if (auto it = custom.find(id); it != custom.end()) return it->second;
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return R"("$"#,##0_);("$"#,##0))";
    case 6: return R"("$"#,##0_);[Red]("$"#,##0))";
    case 7: return R"("$"#,##0.00_);("$"#,##0.00))";
    case 8: return R"("$"#,##0.00_);[Red]("$"#,##0.00))";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/??";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0_);(#,##0)";
    case 38: return "#,##0_);[Red](#,##0)";
    case 39: return "#,##0.00_);(#,##0.00)";
    case 40: return "#,##0.00_);[Red](#,##0.00)";
    case 41: return R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))";
    case 42: return R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))";
    case 43: return R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))";
    // render_number compares against this exact text, so the two must be changed together.
    case 44: return R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return std::nullopt;
  }
}

namespace {
std::optional<uint32_t> parse_u32_attr(const detail::XmlAttrValue* a) {
  if (!a) return std::nullopt;
  auto v = parse_strict_u64(*a);
  // Ids too large for 32 bits are refused, since a plain cast would cut them down to some other
  // valid id.
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}
}  // namespace

// Returns one entry per xf element under cellXfs, in document order, so a cell's style number can
// be used as an index. XML that cannot be parsed gives an empty list.
StyleFormats read_workbook_styles(std::string_view styles_xml) {
  StyleFormats out;
  auto doc = detail::parse_xml_document(styles_xml);
  if (!doc) return out;
  CustomFormats custom;
  const auto& nodes = doc->nodes;
  // Custom codes are gathered in a pass of their own, so that they are complete before the styles
  // below look them up. If an id is repeated, the later code wins.
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    if (!is_element(*doc, i, "numFmt") || nodes[i].parent < 0) continue;
    if (!is_element(*doc, static_cast<uint32_t>(nodes[i].parent), "numFmts")) continue;
    auto id = parse_u32_attr(any_attr(*doc, i, "numFmtId"));
    const detail::XmlAttrValue* code = any_attr(*doc, i, "formatCode");
    if (!id || !code) continue;
    custom[*id] = *code;
  }
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    if (!is_element(*doc, i, "xf") || nodes[i].parent < 0) continue;
    // The parent is checked because xf elements also occur in other lists, such as cellStyleXfs,
    // and counting those would shift the indexes.
    if (!is_element(*doc, static_cast<uint32_t>(nodes[i].parent), "cellXfs")) continue;
    uint32_t id = parse_u32_attr(any_attr(*doc, i, "numFmtId")).value_or(0);
    // An entry is added even when the id has no code, as leaving it out would move all later
    // styles.
    out.push_back(builtin_format_code(id, custom));
  }
  return out;
}

}  // namespace vellith::sheets
