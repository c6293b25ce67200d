// WebVTT subtitles and captions: a title from the header line and one track holding every cue's
// text line by line, each item with the cue's times, identifier and voice.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith::vtt {

enum class SpanKind : std::uint8_t { bold = 0, italic = 1, underline = 2, voice = 3, cls = 4, ruby = 5, ruby_text = 6 };

struct Run {
  bool is_span = false;
  std::string text;  // text runs
  SpanKind kind = SpanKind::cls;
  std::optional<std::string> annotation;
  std::vector<Run> children;
  bool newline_after = false;
};

struct Cue {
  std::vector<Run> runs;
  std::optional<std::string> identifier;
  double start = 0, end = 0;
};

std::optional<double> parse_cue_timestamp(std::string_view text);
std::optional<Cue> parse_cue_block(std::string_view block);

}  // namespace vellith::vtt

namespace vellith {

ReaderOutcome webvtt_convert(const ConvertSource& source);
ReaderOutcome route_webvtt(ReaderContext& c);

}  // namespace vellith
