// Wraps PCRE2 so that a pattern is compiled once, shared by the copies of its Regex object and
// matched under fixed resource limits. Both ways of building a Regex go through one compile helper
// and differ in how they treat failure; both ways of matching go through one run method and differ
// in anchoring. The code unit width has to be defined before pcre2.h is included, since the header
// picks its 8-bit function names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "vellith/regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vellith {

namespace {
// Exceeding a limit makes pcre2_match return a negative code, which callers see as no match.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;
}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

// Needs the same subject that was matched, as the offsets count from its start. An unset group, an
// index out of range and a group that matched nothing all give an empty view.
std::string_view RegexMatch::group(std::string_view s, size_t i) const {
  if (i >= groups.size() || groups[i].first == std::string_view::npos) return {};
  return s.substr(groups[i].first, groups[i].second - groups[i].first);
}

// The caller owns the returned code and has to hand it to a Code object, whose destructor frees
// it.
static std::expected<pcre2_code*, std::string> compile_raw(std::string_view p) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), PCRE2_UTF | PCRE2_UCP, &err, &off,
                                nullptr);
  if (!c) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return std::unexpected(std::string(reinterpret_cast<char*>(buf)));
  }
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // best effort; the interpreter is the fallback
  return c;
}

Regex Regex::builtin(std::string_view p) {
  auto c = compile_raw(p);
  if (!c) {
    std::fprintf(stderr, "vellith: internal error: pattern %.*s: %s\n", int(p.size()), p.data(), c.error().c_str());
    std::abort();
  }
  Regex r;
  auto code = std::make_shared<Code>();
  code->code = *c;
  r.code_ = std::move(code);
  return r;
}

std::expected<Regex, std::string> Regex::compile(std::string_view p, size_t max_bytes) {
  if (p.size() > max_bytes)
    return std::unexpected("pattern of " + std::to_string(p.size()) + " bytes is longer than the limit of " +
                           std::to_string(max_bytes));
  auto c = compile_raw(p);
  if (!c) return std::unexpected(c.error());
  Regex r;
  auto code = std::make_shared<Code>();
  code->code = *c;
  r.code_ = std::move(code);
  return r;
}

std::optional<RegexMatch> Regex::run(std::string_view s, size_t offset, bool anchored) const {
  // A default-constructed Regex has no code and matches nothing.
  if (!code_ || offset > s.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mc, kMatchLimit);
  pcre2_set_depth_limit(mc, kDepthLimit);
  // Subjects are not always valid UTF-8 (sniffed bytes); check them rather than trust them.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), offset,
                       anchored ? PCRE2_ANCHORED : 0, md, mc);
  std::optional<RegexMatch> out;
  // The match data is sized from the pattern, so a match gives a positive count. Negative codes
  // cover no match, a limit reached and a subject that fails the UTF-8 check.
  if (rc > 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t n = pcre2_get_ovector_count(md);
    RegexMatch m;
    m.start = ov[0];
    m.end = ov[1];
    for (uint32_t i = 0; i < n; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
      else m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
    }
    out = std::move(m);
  }
  pcre2_match_context_free(mc);
  pcre2_match_data_free(md);
  return out;
}

std::optional<RegexMatch> Regex::find(std::string_view s, size_t offset) const { return run(s, offset, false); }
std::optional<RegexMatch> Regex::match_at(std::string_view s, size_t offset) const { return run(s, offset, true); }

}  // namespace vellith
