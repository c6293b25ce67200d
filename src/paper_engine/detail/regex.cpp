// Wraps PCRE2: a Pattern compiles its expression once, and a successful search returns the byte
// ranges of the groups as a Match. A Match borrows both the subject text and the compiled code, so
// both must outlive it. A negative match result, such as a reached match limit or invalid UTF-8,
// looks the same to callers as no match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "paper_engine/detail/regex.h"

#include <cstdio>
#include <cstdlib>

#include <pcre2.h>

namespace zelto::paper_engine::regex {

namespace {
constexpr uint32_t kMatchLimit = 1'000'000;
}

Pattern::Pattern(const char* pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  // With PCRE2_DOLLAR_ENDONLY, `$` matches only at the very end, not before a final newline.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err,
                        &off, nullptr);
  if (!code_) {
    std::fprintf(stderr, "valid static regex\n");
    std::abort();
  }
  // The result can be ignored: without JIT code pcre2_match uses the interpreter.
  pcre2_jit_compile(static_cast<pcre2_code*>(code_), PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<Match> Pattern::search(std::string_view subject, size_t start) const {
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mc, kMatchLimit);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md, mc);
  std::optional<Match> result;
  if (rc > 0) {
    Match m;
    m.subject = subject;
    m.code = code_;
    uint32_t count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    for (uint32_t i = 0; i <= count; ++i) {
      // rc is one more than the highest group that matched: for (a)|(b)|(c) on "b" rc is 3, group
      // 1 is unset and group 3 lies past the matched ones, so both become nullopt.
      if (int(i) < rc && ov[2 * i] != PCRE2_UNSET)
        m.groups.emplace_back(std::pair<size_t, size_t>{ov[2 * i], ov[2 * i + 1]});
      else
        m.groups.emplace_back(std::nullopt);
    }
    result = std::move(m);
  }
  pcre2_match_context_free(mc);
  pcre2_match_data_free(md);
  return result;
}

std::string Match::group(size_t i) const {
  if (!has(i)) return {};
  return std::string(subject.substr(groups[i]->first, groups[i]->second - groups[i]->first));
}

std::optional<std::string> Match::named(const char* name) const {
  int n = pcre2_substring_number_from_name(static_cast<const pcre2_code*>(code), reinterpret_cast<PCRE2_SPTR>(name));
  // Unlike group(), this tells an unset group (nullopt) from one that matched empty text.
  if (n < 0 || !has(size_t(n))) return std::nullopt;
  return group(size_t(n));
}

}  // namespace zelto::paper_engine::regex
