// Compiles patterns through PCRE2 into a shared, immutable handle and turns its match results into
// byte ranges over the caller's subject. Both factories end in compile_raw, and the find and
// match_at variants are thin wrappers that pick flags for run, where the matching happens. Match
// data and context are created per call, so threads share only the compiled code. The code unit
// width must be defined before pcre2.h is included, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex.h"

#include "base/utf8.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace base {

struct Regex::Code {
  pcre2_code* code = nullptr;
  // Kept beside the code because the match and depth limits are applied at each match, not at
  // compile time.
  RegexOptions options;
  ~Code() { pcre2_code_free(code); }
};

std::string_view RegexMatch::view(std::size_t i) const {
  if (!has(i)) return {};
  return subject.substr(groups[i].first, groups[i].second - groups[i].first);
}

std::optional<std::string> RegexMatch::named(std::string_view name) const {
  if (!code) return std::nullopt;
  // PCRE2 wants a zero-terminated name, which a string_view does not promise.
  std::string n(name);
  int k =
      pcre2_substring_number_from_name(static_cast<const pcre2_code*>(code), reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  // A negative number means the lookup failed. A known name can still belong to a group that took
  // no part in the match, so has() is asked too.
  if (k < 0 || !has(static_cast<std::size_t>(k))) return std::nullopt;
  return group(static_cast<std::size_t>(k));
}

namespace {
std::expected<pcre2_code*, std::string> compile_raw(std::string_view p, const RegexOptions& o) {
  int err = 0;
  PCRE2_SIZE off = 0;
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | (o.dollar_end_only ? PCRE2_DOLLAR_ENDONLY : 0) |
                   (o.match_invalid_utf ? PCRE2_MATCH_INVALID_UTF : 0);
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), flags, &err, &off, nullptr);
  if (!c) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return std::unexpected(std::string(reinterpret_cast<char*>(buf)));
  }
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // best effort; the interpreter is the fallback
  return c;
}
}  // namespace

Regex Regex::builtin(std::string_view p, const RegexOptions& options) {
  // Passing the pattern's own size as the limit means the length check cannot refuse it; only a
  // compile error can.
  auto r = compile(p, p.size(), options);
  if (!r) {
    std::fprintf(stderr, "internal error: pattern %.*s: %s\n", int(p.size()), p.data(), r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

std::expected<Regex, std::string> Regex::compile(std::string_view p, std::size_t max_bytes,
                                                 const RegexOptions& options) {
  if (p.size() > max_bytes)
    return std::unexpected("pattern of " + std::to_string(p.size()) + " bytes is longer than the limit of " +
                           std::to_string(max_bytes));
  auto c = compile_raw(p, options);
  if (!c) return std::unexpected(c.error());
  // From here the last Regex copy to go frees the PCRE2 code, through ~Code.
  auto code = std::make_shared<Code>();
  code->code = *c;
  code->options = options;
  Regex r;
  r.code_ = std::move(code);
  return r;
}

std::optional<RegexMatch> Regex::run(std::string_view s, std::size_t offset, bool anchored, bool* limit_hit,
                                     bool checked) const {
  if (!code_ || offset > s.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mc, code_->options.match_limit);
  if (code_->options.depth_limit) pcre2_set_depth_limit(mc, *code_->options.depth_limit);
  // With `checked` PCRE2 skips its UTF-8 validation, and its behaviour on an invalid subject is
  // then undefined.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), offset,
                       (anchored ? PCRE2_ANCHORED : 0) | (checked ? PCRE2_NO_UTF_CHECK : 0), md, mc);
  std::optional<RegexMatch> out;
  // The flag is only ever raised here, never cleared, so callers must start it at false.
  if (limit_hit && (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
                    rc == PCRE2_ERROR_JIT_STACKLIMIT))
    *limit_hit = true;
  if (rc > 0) {
    RegexMatch m;
    m.subject = s;
    m.code = code_->code;
    uint32_t count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.groups.reserve(count + 1);
    for (uint32_t i = 0; i <= count; ++i) {
      // rc is one more than the highest group that was set, so later groups count as unset. For
      // (a)|(b), subject "a" gives rc 2 and group 2 fails the first test; subject "b" gives rc 3
      // and group 1 is PCRE2_UNSET.
      if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET)
        m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
      else
        m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
    }
    out = std::move(m);
  }
  pcre2_match_context_free(mc);
  pcre2_match_data_free(md);
  return out;
}

std::optional<RegexMatch> Regex::find(std::string_view s, std::size_t offset) const { return run(s, offset, false); }
std::optional<RegexMatch> Regex::find(std::string_view s, std::size_t offset, bool& limit_hit) const {
  return run(s, offset, false, &limit_hit);
}
std::optional<RegexMatch> Regex::find(std::string_view s, std::size_t offset, bool& limit_hit, bool checked) const {
  return run(s, offset, false, &limit_hit, checked);
}
bool Regex::is_valid_subject(std::string_view s) { return utf8::is_valid(s); }
std::optional<RegexMatch> Regex::match_at(std::string_view s, std::size_t offset) const { return run(s, offset, true); }

}  // namespace base
