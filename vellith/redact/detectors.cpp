/*
 * Finds personal data in a text and returns it as byte ranges with an entity or a custom label.
 * The options are first compiled into a PatternDetector, which can fail on a bad pattern; that
 * detector can then be run over many texts. For the built-in kinds a broad regular expression
 * proposes candidates, and checksums, prefixes, grouping and the characters around the match
 * decide which ones count. Custom patterns and literal terms follow, and the allow list removes
 * spans at the very end. Spans come out grouped by detector, not sorted by position, and may
 * overlap.
 */
#include "vellith/redact/detectors.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "base/json.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith::redact {

namespace {
// Initialised by position in fixed(), so the members and the patterns there must stay in the same
// order.
struct Fixed {
  base::Regex credentials, email, card, iban, ipv4, ipv6, ssn, nino, twelve, phone, legal, phone_keyword, date_ymd,
      date_dmy, whole_ssn;
};

const Fixed& fixed() {
  // Compiled once, on the first call, and shared afterwards. The `legal` and `phone_keyword`
  // patterns end in `$` because they are searched in the text just before a candidate, where the
  // keyword has to lead up to the match.
  static const Fixed f{
      base::Regex::builtin(R"((?i)[a-z][a-z0-9+.\-]*://([^\s/@:]+:[^\s/@]+)@)"),
      base::Regex::builtin(
          R"((?i)[a-z0-9._%+\-\\]+@[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?)*\.[a-z]{2,})"),
      base::Regex::builtin(R"(\b\d(?:[ \-]?\d){12,18}\b)"),
      base::Regex::builtin(R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,4})?\b)"),
      base::Regex::builtin(R"(\b(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}\b)"),
      base::Regex::builtin(R"([0-9A-Fa-f:]{3,45})"),
      base::Regex::builtin(R"(\b\d{3}-\d{2}-\d{4}\b)"),
      base::Regex::builtin(R"(\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z](?:\d{6}[A-D]| \d{2} \d{2} \d{2} [A-D])\b)"),
      base::Regex::builtin(R"(\b[2-9]\d{3}([ \-]?)\d{4}([ \-]?)\d{4}\b)"),
      base::Regex::builtin(
          R"((?:\+\d{1,3}[ .\-]?)?(?:\(\d{1,4}\)[ .\-]?)?\d{2,4}(?:[ .\-]\d{2,4}){1,4}\b|\+\d{7,15}\b)"),
      base::Regex::builtin(
          R"((?i)(?:\b(?:rule|rules|section|sections|sec|code|article|art|para|paragraph|clause|chapter|title|regulation|reg|order|statute|part|no|number)\.?|§+)\s*(?:no\.?\s*)?$)"),
      base::Regex::builtin(
          R"((?i)\b(?:tel|tel\.|telephone|phone|fax|mobile|cell|call|contact|whatsapp|hotline|dial|sms|text)\b[^\d]*$)"),
      base::Regex::builtin(R"(^\d{4}[\-./]\d{1,2}[\-./]\d{1,2}$)"),
      base::Regex::builtin(R"(^\d{1,2}[\-./]\d{1,2}[\-./]\d{2,4}$)"),
      base::Regex::builtin(R"(^\d{3}-\d{2}-\d{4}$)"),
  };
  return f;
}

// Every non-overlapping leftmost match, left to right.
template <typename Fn>
void each_match(const base::Regex& re, std::string_view text, Fn&& fn, bool* limit_hit = nullptr) {
  size_t pos = 0;
  bool hit = false;
  // Checked once here rather than by PCRE2 on every search of the same text.
  const bool checked = base::Regex::is_valid_subject(text);
  // The bound includes the end of the text, where an empty match is still possible.
  while (pos <= text.size()) {
    auto m = re.find(text, pos, hit, checked);
    if (hit && limit_hit) *limit_hit = true;
    if (!m) break;
    fn(*m);
    if (m->end() > m->begin()) {
      pos = m->end();
    } else {
      // After an empty match the search moves on by one whole character. Staying put would loop
      // forever, and a single byte could land inside a UTF-8 sequence.
      size_t next = m->end();
      if (next >= text.size() || !detail::next_scalar(text, next)) next = m->end() + 1;
      pos = next;
    }
  }
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The character that ends at `pos`, none at the start.
std::optional<char32_t> char_before(std::string_view t, size_t pos) {
  if (pos == 0) return std::nullopt;
  // Steps back over continuation bytes (10xxxxxx) to the byte that begins the character.
  size_t b = pos - 1;
  while (b > 0 && (static_cast<unsigned char>(t[b]) & 0xC0) == 0x80) --b;
  size_t i = b;
  return detail::next_scalar(t, i);
}
std::optional<char32_t> char_at(std::string_view t, size_t pos) {
  if (pos >= t.size()) return std::nullopt;
  return detail::next_scalar(t, pos);
}
bool alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return detail::is_alnum_unicode(c);
}

// The last `chars` characters before `pos` (all of them when fewer).
std::string_view tail_chars(std::string_view t, size_t pos, size_t chars) {
  size_t b = pos;
  for (size_t n = 0; n < chars && b > 0; ++n) {
    --b;
    while (b > 0 && (static_cast<unsigned char>(t[b]) & 0xC0) == 0x80) --b;
  }
  return t.substr(b, pos - b);
}

// Gives -1 when there are too few digits, which falls in none of the prefix ranges compared
// against it. The input must be ASCII digits.
int64_t prefix_number(std::string_view digits, size_t n) {
  if (digits.size() < n) return -1;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (digits[i] - '0');
  return v;
}

// Prefix and length have to fit together: a number beginning with 34 passes with 15 digits but not
// with 16. The caller must rule out an empty string, as the first digit is read directly.
bool card_prefix_ok(std::string_view d) {
  const size_t n = d.size();
  const int64_t p2 = prefix_number(d, 2), p3 = prefix_number(d, 3), p4 = prefix_number(d, 4);
  if (d[0] == '4' && (n == 13 || n == 16 || n == 19)) return true;
  if (p2 >= 51 && p2 <= 55 && n == 16) return true;
  if (p4 >= 2221 && p4 <= 2720 && n == 16) return true;
  if ((p2 == 34 || p2 == 37) && n == 15) return true;
  if ((p4 == 6011 || p2 == 65 || (p3 >= 644 && p3 <= 649)) && n >= 16 && n <= 19) return true;
  if (((p3 >= 300 && p3 <= 305) || p2 == 36 || p2 == 38 || p2 == 39) && n >= 14 && n <= 19) return true;
  if (((p4 >= 3528 && p4 <= 3589) || p2 == 62) && n >= 16 && n <= 19) return true;
  for (int64_t m : {5018, 5020, 5038, 5893, 6304, 6759, 6761, 6762, 6763})
    if (p4 == m && n >= 12 && n <= 19) return true;
  return false;
}

// Accepts an unbroken number, the groupings 4-6-5 and 4-6-4, or groups of four with a last group
// of one to four. So 4-4-4-4-3 passes and 4-4-5-3 does not. There must be at least one run.
bool card_grouping_ok(const std::vector<size_t>& runs) {
  if (runs.size() == 1) return true;
  if (runs == std::vector<size_t>{4, 6, 5} || runs == std::vector<size_t>{4, 6, 4}) return true;
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    if (runs[i] != 4) return false;
  return runs.back() >= 1 && runs.back() <= 4;
}

bool ipv6_text(std::string_view s) {
  if (s.size() > 45 || s.find('%') != std::string_view::npos) return false;
  unsigned char buf[16];
  return inet_pton(AF_INET6, std::string(s).c_str(), buf) == 1;
}

struct IbanLength {
  std::string_view code;
  size_t length;
};
// Each string packs two-letter codes separated by one space, hence the step of 3. DE gives 22; a
// code not in the table gives 0, which iban_is_valid treats as a failure.
size_t iban_length(std::string_view code) {
  static constexpr std::pair<size_t, std::string_view> kTable[] = {
      {15, "NO"},
      {16, "BE BI"},
      {18, "DK FI FK FO GL NL SD"},
      {19, "MK SI"},
      {20, "AT BA EE KZ LT LU MN XK"},
      {21, "CH HR LI LV"},
      {22, "BG BH CR DE GB GE IE ME RS VA"},
      {23, "AE GI IL IQ OM SO TL"},
      {24, "AD CZ ES MD PK RO SA SE SK TN VG"},
      {25, "LY PT ST"},
      {26, "IS TR"},
      {27, "DJ FR GR IT MC MR SM"},
      {28, "AL AZ BY CY DO GT HU LB NI PL SV"},
      {29, "BR EG PS QA UA"},
      {30, "JO KW MU YE"},
      {31, "MT"},
      {32, "LC"},
      {33, "RU"},
  };
  for (const auto& [len, codes] : kTable)
    for (size_t i = 0; i + 2 <= codes.size(); i += 3)
      if (codes.substr(i, 2) == code) return len;
  return 0;
}

// Trims the label, raises ASCII letters and turns dashes into underscores: " my-id " becomes
// "MY_ID". Other characters stay as they are.
std::string upper_label(std::string_view label) {
  std::string out(trim_unicode_space(label));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  return out;
}

bool blank(std::string_view s) { return trim_unicode_space(s).empty(); }
}  // namespace

std::string_view entity_label(RedactionEntity e) {
  // Indexed by the enum's numeric value, so the order must follow RedactionEntity. A value beyond
  // the table reads as REDACTED.
  static constexpr std::string_view kLabels[] = {"EMAIL", "CREDIT_CARD", "IBAN",    "NATIONAL_ID",
                                                 "IP",    "CREDENTIALS", "PHONE",   "PERSON",
                                                 "ORG",   "LOCATION",    "ADDRESS", "REDACTED"};
  auto i = static_cast<size_t>(e);
  return i < std::size(kLabels) ? kLabels[i] : "REDACTED";
}

std::string remove_spaces(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c != ' ') out += c;
  return out;
}

std::string digits_only(std::string_view t) {
  std::string out;
  for (char c : t)
    if (ascii_digit(c)) out += c;
  return out;
}

// "(555) 123-4567" gives {3, 3, 4}; the lengths show how a number was grouped, whatever the
// separators were.
std::vector<size_t> digit_run_lengths(std::string_view t) {
  std::vector<size_t> out;
  size_t run = 0;
  for (char c : t) {
    if (ascii_digit(c)) {
      ++run;
    } else if (run) {
      out.push_back(run);
      run = 0;
    }
  }
  if (run) out.push_back(run);
  return out;
}

// Refuses a match that is glued to a longer word or number. When it begins with '(' or '+', only a
// digit in front counts against it, so a letter may stand directly before the bracket.
bool is_standalone_match(std::string_view t, size_t start, size_t end) {
  auto before = char_before(t, start);
  auto first = char_at(t, start);
  auto after = char_at(t, end);
  if (before) {
    if (first && (*first == '(' || *first == '+')) {
      if (*before >= '0' && *before <= '9') return false;
    } else if (alnum(*before)) {
      return false;
    }
  }
  if (after && alnum(*after)) return false;
  return true;
}

bool iban_is_valid(std::string_view s) {
  if (s.size() < 15 || s.size() > 34) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  const size_t want = iban_length(s.substr(0, 2));
  if (want == 0 || s.size() != want) return false;
  // The country code and check digits move to the end, as the mod 97 check requires. The length
  // test above keeps both substr calls in range.
  std::string moved = std::string(s.substr(4)) + std::string(s.substr(0, 4));
  // The remainder is carried along because the whole number would not fit an integer. A letter
  // stands for two digits, A = 10 to Z = 35, so it multiplies by 100: remainder 5 followed by B
  // gives 511 % 97 = 26. Lowercase letters and spaces fail, so spaces must be removed first.
  uint32_t r = 0;
  for (char c : moved) {
    if (ascii_digit(c))
      r = (static_cast<uint32_t>(c - '0') + r * 10) % 97;
    else if (c >= 'A' && c <= 'Z')
      r = (static_cast<uint32_t>(c - 'A' + 10) + r * 100) % 97;
    else
      return false;
  }
  return r == 1;
}

bool verhoeff_is_valid(std::string_view digits) {
  static constexpr uint8_t d[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                        {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                        {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                        {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                        {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  static constexpr uint8_t p[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                       {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                       {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                       {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
  if (digits.empty()) return false;
  int c = 0;
  size_t i = 0;
  // Runs from the right, as the permutation row depends on the distance from the last digit. For
  // 2363 the state goes 3, 1, 4, 0, and ending on 0 means the check digit fits.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++i) {
    if (!ascii_digit(*it)) return false;
    c = d[c][p[i % 8][*it - '0']];
  }
  return c == 0;
}

bool luhn_is_valid(std::string_view digits) {
  if (digits.size() <= 1) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (!ascii_digit(*it)) return false;
    int v = *it - '0';
    // Every second digit from the right is doubled, and taking off 9 equals adding its two digits.
    // For 59 the 9 stays, the 5 becomes 10 and then 1, and the sum of 10 passes.
    if (twice) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
    twice = !twice;
  }
  return sum % 10 == 0;
}

std::string escape_redact_term(std::string_view term) {
  std::string out;
  for (char c : trim_unicode_space(term)) {
    // A backslash makes these characters literal, so "a.b" does not match "axb". Bytes of
    // non-ASCII characters are not in the set and pass through whole.
    if (std::string_view("\\^$.|?*+()[]{}-#&~ ").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::expected<RedactionAllowList, std::string> compile_allow_patterns(const DetectorOptions& o) {
  RedactionAllowList a;
  for (const auto& t : o.allow_terms)
    if (!blank(t)) a.terms.push_back(detail::unicode_lower(trim_unicode_space(t)));
  for (const auto& p : o.allow_patterns) {
    if (blank(p)) continue;
    std::string_view trimmed = trim_unicode_space(p);
    // The group ties both anchors to every alternative: without it `a|b` would become `^a|b$` and
    // also allow "ax".
    auto re = base::Regex::compile("^(?:" + std::string(trimmed) + ")$");
    if (!re)
      return std::unexpected(fmt::format("redact allow pattern {}: {}", base::json::quoted(trimmed), re.error()));
    a.patterns.push_back(std::move(*re));
  }
  return a;
}

std::expected<PatternDetector, std::string> compile_redact_patterns(const DetectorOptions& o) {
  PatternDetector d;
  for (const auto& [label, pattern] : o.patterns) {
    auto re = base::Regex::compile(pattern);
    if (!re) return std::unexpected(fmt::format("redact pattern {}: {}", base::json::quoted(label), re.error()));
    d.custom.emplace_back(upper_label(label), std::move(*re));
  }
  for (const auto& t : o.terms)
    if (!blank(t)) d.terms.push_back(base::Regex::builtin("(?i)\\b" + escape_redact_term(t) + "\\b"));
  // The values 0 to 6 are the entities with a built-in detector, EMAIL to PHONE in entity_label.
  // An empty entity list switches on all seven.
  for (uint8_t e = 0; e <= 6; ++e) {
    auto ent = static_cast<RedactionEntity>(e);
    if (o.entities.empty() || std::find(o.entities.begin(), o.entities.end(), ent) != o.entities.end())
      d.enabled.push_back(ent);
  }
  auto allow = compile_allow_patterns(o);
  if (!allow) return std::unexpected(allow.error());
  d.allow = std::move(*allow);
  return d;
}

bool redact_allows(const RedactionAllowList& a, std::string_view text) {
  if (!a.terms.empty()) {
    // The terms were trimmed and lowercased when compiled, so lowering the text makes the
    // comparison ignore case. A term must equal the whole text; it is not searched for inside it.
    std::string low = detail::unicode_lower(text);
    for (const auto& t : a.terms)
      if (low == t) return true;
  }
  for (const auto& p : a.patterns)
    if (p.search(text)) return true;
  return false;
}

std::vector<RedactionSpan> builtin_pii_detectors(const PatternDetector& det, std::string_view t) {
  std::vector<RedactionSpan> out;
  if (t.empty()) return out;
  const Fixed& f = fixed();
  auto on = [&](RedactionEntity e) {
    return std::find(det.enabled.begin(), det.enabled.end(), e) != det.enabled.end();
  };
  auto emit = [&](size_t s, size_t e, RedactionEntity ent) { out.push_back({std::nullopt, s, e, 1.0f, ent}); };

  // Kept for the e-mail step, which must run after this one. In a URL with user:pw before the
  // host, the e-mail pattern matches again from pw on, and the overlap test drops that second
  // span.
  std::vector<std::pair<size_t, size_t>> credentials;
  if (on(RedactionEntity::Credentials))
    each_match(f.credentials, t, [&](const base::RegexMatch& m) {
      if (!m.has(1)) return;
      emit(m.groups[1].first, m.groups[1].second, RedactionEntity::Credentials);
      credentials.push_back(m.groups[1]);
    });

  if (on(RedactionEntity::Email))
    each_match(f.email, t, [&](const base::RegexMatch& m) {
      size_t s = m.begin(), e = m.end();
      while (e > s && t[e - 1] == '.') --e;
      while (s < e && t[s] == '\\') ++s;
      if (s >= e) return;
      for (auto [cs, ce] : credentials)
        if (s < ce && e > cs) return;
      emit(s, e, RedactionEntity::Email);
    });

  if (on(RedactionEntity::CreditCard))
    each_match(f.card, t, [&](const base::RegexMatch& m) {
      const size_t s = m.begin(), e = m.end();
      std::string_view match = t.substr(s, e - s);
      std::string digits = digits_only(match);
      // The pattern stops at 19 digits, so it can match part of a longer grouped number: 24 digits
      // in fours would match on their first 16. A digit beyond a space or dash on either side
      // rules the candidate out.
      if (s >= 2 && (t[s - 1] == ' ' || t[s - 1] == '-') && ascii_digit(t[s - 2])) return;
      if (t.size() - e >= 2 && (t[e] == ' ' || t[e] == '-') && ascii_digit(t[e + 1])) return;
      if (!is_standalone_match(t, s, e)) return;
      // The empty test has to come first because card_prefix_ok reads the first digit.
      if (digits.empty() || !card_prefix_ok(digits)) return;
      if (!card_grouping_ok(digit_run_lengths(match))) return;
      if (!luhn_is_valid(digits)) return;
      emit(s, e, RedactionEntity::CreditCard);
    });

  if (on(RedactionEntity::Iban))
    each_match(f.iban, t, [&](const base::RegexMatch& m) {
      // The check sees the text without spaces, while the span keeps them so that the whole
      // written form is covered.
      if (iban_is_valid(remove_spaces(t.substr(m.begin(), m.end() - m.begin()))))
        emit(m.begin(), m.end(), RedactionEntity::Iban);
    });

  if (on(RedactionEntity::Ip)) {
    each_match(f.ipv4, t, [&](const base::RegexMatch& m) {
      auto before = char_before(t, m.begin());
      auto after = char_at(t, m.end());
      if (before && (*before == '.' || *before == 'v' || *before == 'V')) return;
      if (after && *after == '.') return;
      emit(m.begin(), m.end(), RedactionEntity::Ip);
    });
    each_match(f.ipv6, t, [&](const base::RegexMatch& m) {
      // The pattern only collects hex digits and colons, so inet_pton makes the decision. 12:30
      // falls out for having one colon, 12:30:45 fails to parse, and a bare "::" is refused here
      // although it would parse.
      std::string_view s = t.substr(m.begin(), m.end() - m.begin());
      if (std::count(s.begin(), s.end(), ':') < 2) return;
      if (std::none_of(s.begin(), s.end(), [](char c) { return c != ':'; })) return;
      if (ipv6_text(s)) emit(m.begin(), m.end(), RedactionEntity::Ip);
    });
  }

  if (on(RedactionEntity::NationalId)) {
    each_match(f.ssn, t, [&](const base::RegexMatch& m) {
      std::string_view s = t.substr(m.begin(), m.end() - m.begin());
      // The pattern fixes the layout at 3-2-4 digits with dashes, so the parts always sit at
      // offsets 0, 4 and 7.
      std::string_view area = s.substr(0, 3), group = s.substr(4, 2), serial = s.substr(7, 4);
      if (area == "000" || area == "666" || area[0] == '9' || group == "00" || serial == "0000") return;
      if (!is_standalone_match(t, m.begin(), m.end())) return;
      // Looks at the 17 characters before the match: after "section " the same digits are read as
      // a legal reference and left alone.
      if (f.legal.search(tail_chars(t, m.begin(), 17))) return;
      emit(m.begin(), m.end(), RedactionEntity::NationalId);
    });
    each_match(f.nino, t, [&](const base::RegexMatch& m) {
      std::string_view two = t.substr(m.begin(), 2);
      // These pairs get through the pattern's letter classes, so they have to be refused by name.
      for (std::string_view bad : {"BG", "GB", "NK", "KN", "TN", "NT", "ZZ"})
        if (two == bad) return;
      if (!is_standalone_match(t, m.begin(), m.end())) return;
      emit(m.begin(), m.end(), RedactionEntity::NationalId);
    });
    each_match(f.twelve, t, [&](const base::RegexMatch& m) {
      // Both separators must be the same, or both absent.
      if (m.view(1) != m.view(2)) return;
      if (!is_standalone_match(t, m.begin(), m.end())) return;
      std::string_view s = t.substr(m.begin(), m.end() - m.begin());
      // Three years in a row, such as 2019 2020 2021, have the right shape and are dropped. Twelve
      // unbroken digits beginning with 20 still go on to the checksum.
      if (!m.view(1).empty() && (s.starts_with("19") || s.starts_with("20"))) return;
      if (!verhoeff_is_valid(digits_only(s))) return;
      emit(m.begin(), m.end(), RedactionEntity::NationalId);
    });
  }

  if (on(RedactionEntity::Phone))
    each_match(f.phone, t, [&](const base::RegexMatch& m) {
      if (m.end() == m.begin()) return;
      std::string_view s = t.substr(m.begin(), m.end() - m.begin());
      std::string digits = digits_only(s);
      if (digits.size() < 7 || digits.size() > 15) return;
      std::string_view trimmed = trim_unicode_space(s);
      // Dates fit the phone pattern too: 2021-03-04 has eight digits in three groups.
      if (f.date_ymd.search(trimmed) || f.date_dmy.search(trimmed)) return;
      // Numbers separated by dots alone, such as 12.345.678, are dropped unless they begin with
      // '+'.
      if (trimmed.find('.') != std::string_view::npos && trimmed.find(' ') == std::string_view::npos &&
          trimmed.find('-') == std::string_view::npos && !trimmed.starts_with('+'))
        return;
      if (f.whole_ssn.search(s)) return;
      if (!is_standalone_match(t, m.begin(), m.end())) return;
      auto runs = digit_run_lengths(s);
      // Strong shapes pass on their own: a leading '+', a bracket, or runs of 3-3-4 with or
      // without a single digit in front. Three or more runs also pass with 10 or 11 digits, or
      // with a leading 0 and fewer than 14.
      bool ok = s.starts_with('+') || s.find('(') != std::string_view::npos ||
                runs == std::vector<size_t>{1, 3, 3, 4} || runs == std::vector<size_t>{3, 3, 4};
      if (!ok && runs.size() >= 3)
        ok = digits.size() == 10 || digits.size() == 11 || (s.starts_with('0') && digits.size() < 14);
      // Weaker shapes need a keyword in the 31 characters before them: "555 1234" has only two
      // runs and counts after "call ", but not by itself.
      if (!ok) ok = f.phone_keyword.search(tail_chars(t, m.begin(), 31));
      if (ok) emit(m.begin(), m.end(), RedactionEntity::Phone);
    });

  for (const auto& [label, re] : det.custom) {
    // The exchange on the detector's shared flag lets only the first limit hit print a warning,
    // however many patterns or texts run into it later.
    bool limit_hit = false;
    each_match(
        re, t,
        [&](const base::RegexMatch& m) {
          size_t s = m.begin(), e = m.end();
          // A first group that took part in the match narrows the span: `id=(\d+)` reports the
          // digits and leaves "id=" in place. Empty spans are dropped.
          if (m.groups.size() > 1 && m.has(1)) {
            s = m.groups[1].first;
            e = m.groups[1].second;
          }
          if (s >= e) return;
          out.push_back({label, s, e, 1.0f, RedactionEntity::Redacted});
        },
        &limit_hit);
    // A pattern that runs into the match limit finds nothing more in this text.
    if (limit_hit && !det.limit_warned->exchange(true))
      std::fputs(fmt::format("vellith: redact pattern {} reached the match limit; the rest of the text counts as "
                             "no match\n",
                             base::json::quoted(label))
                     .c_str(),
                 stderr);
  }
  for (const auto& re : det.terms)
    each_match(re, t, [&](const base::RegexMatch& m) {
      if (m.end() > m.begin()) emit(m.begin(), m.end(), RedactionEntity::Redacted);
    });

  // Runs last so that the allow list covers built-in, custom and term spans alike, and compares
  // the final text, after any narrowing to a group.
  std::erase_if(out,
                [&](const RedactionSpan& s) { return redact_allows(det.allow, t.substr(s.start, s.end - s.start)); });
  return out;
}

}  // namespace vellith::redact
