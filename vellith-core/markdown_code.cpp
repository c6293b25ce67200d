// Where a node text holds Markdown code of its own (fenced blocks, code spans), a Markdown reader
// shows everything inside literally, so the stored escapes ("&amp;", "&lt;", "&gt;", "\_") must
// give way to the characters they stand for there; everywhere else they stay as the options say.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-core/markdown.h"

namespace vellith {
namespace {

struct Fence {
  char c = 0;
  std::size_t len = 0;
};

// An opening fence: up to three spaces, then three or more backticks or tildes; a backtick
// fence's info text holds no backtick.
std::optional<Fence> opening_fence(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
  const char c = line[i];
  std::size_t j = i;
  while (j < line.size() && line[j] == c) ++j;
  if (j - i < 3) return std::nullopt;
  if (c == '`' && line.find('`', j) != std::string_view::npos) return std::nullopt;
  return Fence{c, j - i};
}

bool closes(std::string_view line, const Fence& f) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  std::size_t j = i;
  while (j < line.size() && line[j] == f.c) ++j;
  if (j - i < f.len) return false;
  for (; j < line.size(); ++j)
    if (line[j] != ' ' && line[j] != '\t' && line[j] != '\r') return false;
  return true;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Code spans of one run of inline text [from, to): a backtick run opens a span closed by the
// next run of exactly its length (a backslash before the opening run makes it literal). Runs
// are listed once and matched through per-length cursors, so hostile runs stay linear.
void code_spans(std::string_view t, std::size_t from, std::size_t to,
                std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  struct Run {
    std::size_t at, len;
  };
  std::vector<Run> runs;
  for (std::size_t i = from; i < to;) {
    if (t[i] != '`') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < to && t[j] == '`') ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  if (runs.size() < 2) return;
  // Run indices by length, so each opening run finds its closer by one binary search.
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_length;
  for (std::size_t r = 0; r < runs.size(); ++r) by_length[runs[r].len].push_back(r);
  auto next_of_length = [&](std::size_t len, std::size_t after) {
    auto it = by_length.find(len);
    if (it == by_length.end()) return runs.size();
    auto k = std::upper_bound(it->second.begin(), it->second.end(), after);
    return k == it->second.end() ? runs.size() : *k;
  };
  for (std::size_t r = 0; r < runs.size();) {
    std::size_t backslashes = 0;
    for (std::size_t k = runs[r].at; k > from && t[k - 1] == '\\'; --k) ++backslashes;
    // An escaped backtick is literal; the rest of its run may still open a span.
    const std::size_t skip = backslashes % 2;
    const std::size_t open_at = runs[r].at + skip, open_len = runs[r].len - skip;
    const std::size_t close = open_len > 0 ? next_of_length(open_len, r) : runs.size();
    if (close == runs.size()) {
      ++r;
      continue;
    }
    ranges.emplace_back(open_at + open_len, runs[close].at);
    r = close + 1;
  }
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> markdown_code_ranges(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (t.find('`') == std::string_view::npos && t.find("~~~") == std::string_view::npos) return ranges;
  std::optional<Fence> fence;
  std::size_t inline_from = 0;  // start of the current run of inline text
  bool in_inline = false;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t end = t.find('\n', pos);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view line = t.substr(pos, end - pos);
    if (fence) {
      if (closes(line, *fence))
        fence.reset();
      else if (end > pos)
        ranges.emplace_back(pos, end);
    } else if (auto f = opening_fence(line); f || blank(line)) {
      if (in_inline) code_spans(t, inline_from, pos, ranges);
      in_inline = false;
      fence = f;
    } else if (!in_inline) {
      in_inline = true;
      inline_from = pos;
    }
    if (end == t.size()) break;
    pos = end + 1;
  }
  if (in_inline) code_spans(t, inline_from, t.size(), ranges);
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

std::string restore_escapes_outside_code(bool keep_entity_escapes, bool keep_underscore_escapes, std::string text) {
  const auto ranges = markdown_code_ranges(text);
  if (ranges.empty()) return restore_markdown_escapes(keep_entity_escapes, keep_underscore_escapes, std::move(text));
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  const std::string_view t = text;
  for (const auto& [a, b] : ranges) {
    out +=
        restore_markdown_escapes(keep_entity_escapes, keep_underscore_escapes, std::string(t.substr(last, a - last)));
    out += unescape_markdown_text(t.substr(a, b - a));
    last = b;
  }
  out += restore_markdown_escapes(keep_entity_escapes, keep_underscore_escapes, std::string(t.substr(last)));
  return out;
}

}  // namespace vellith
