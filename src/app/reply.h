// Answering a call: a value is written as compact JSON, an error text is the rejection,
// unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/invocation.h"

namespace zelto::app::reply {

inline void reject(shell::Invocation& inv, std::string text) { inv.reply.reject(std::move(text)); }
inline void resolve_json(shell::Invocation& inv, std::string json) { inv.reply.resolve(std::move(json)); }
inline void resolve_null(shell::Invocation& inv) { inv.reply.resolve("null"); }

// "<command>: <subsystem> is not built yet": the honest answer of an operation whose subsystem
// is missing from this build, given after the arguments decoded.
std::string not_built_text(std::string_view command, std::string_view subsystem);
void not_built(shell::Invocation& inv, std::string_view subsystem);

// Compact JSON of plain values.
std::string json_string(std::string_view text);
std::string json_bool(bool value);
std::string json_u64(std::uint64_t value);
std::string json_i64(std::int64_t value);
std::string json_f64(double value);  // null when not finite
std::string json_optional_string(const std::optional<std::string>& text);

// Answers an operation's outcome. `write` turns the value into compact JSON text: either
// std::string(const T&) or void(const T&, std::string& out).
template <class T, class Write>
void answer(shell::Invocation& inv, std::expected<T, std::string> outcome, Write&& write) {
  if (!outcome) return reject(inv, std::move(outcome.error()));
  if constexpr (std::is_invocable_r_v<std::string, Write, const T&>) {
    resolve_json(inv, write(*outcome));
  } else {
    std::string out;
    out.reserve(128);
    write(*outcome, out);
    resolve_json(inv, std::move(out));
  }
}

// An operation whose value may be absent: nothing is written as null.
template <class T, class Write>
void answer_optional(shell::Invocation& inv, std::expected<std::optional<T>, std::string> outcome, Write&& write) {
  if (!outcome) return reject(inv, std::move(outcome.error()));
  if (!*outcome) return resolve_null(inv);
  answer(inv, std::expected<T, std::string>(std::move(**outcome)), std::forward<Write>(write));
}

// An operation that answers nothing resolves to null.
inline void answer(shell::Invocation& inv, std::expected<void, std::string> outcome) {
  if (!outcome) return reject(inv, std::move(outcome.error()));
  resolve_null(inv);
}

// A text result is a JSON string.
inline void answer_text(shell::Invocation& inv, std::expected<std::string, std::string> outcome) {
  answer(inv, std::move(outcome), [](const std::string& s) { return json_string(s); });
}

}  // namespace zelto::app::reply
