// A streaming writer for the document JSON's own items, laid out straight in the buffer.
//
// DirectWriter puts down exactly the bytes base::json::Writer would for the same calls (the
// same layout, keys in the caller's order, values through Writer::value's rules), but it holds
// a cursor into the buffer's memory while it writes: a member costs one bounds check and its
// copies, with none of the string's own bookkeeping per piece. It continues a Writer for one
// value: made from the Writer where that Writer would write a value, it writes that value at
// the Writer's depth and hands the buffer back at its written size when it goes.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/json_escape.h"

namespace vellith::detail {

class DirectWriter {
 public:
  explicit DirectWriter(base::json::Writer& w)
      : out_(w.buffer()),
        indented_(w.options().layout == base::json::Layout::Indented),
        width_(w.options().indent_width),
        sort_keys_(w.options().sort_keys),
        floats_(w.options().floats),
        base_(w.depth()) {
    w.raw({});  // the separator and line break before the value
    pos_ = out_.size();
    data_ = out_.data();
    end_ = pos_;
  }
  ~DirectWriter() { out_.resize(pos_); }
  DirectWriter(const DirectWriter&) = delete;
  DirectWriter& operator=(const DirectWriter&) = delete;

  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  void end_object() { close('}'); }
  void end_array() { close(']'); }

  // A key known to need no escaping: one of the writer's own names.
  template <std::size_t N>
  [[gnu::always_inline]] void key(const char (&k)[N]) {
    put_key(k, N - 1);
  }
  void key(std::string_view k) {
    if (base::json::find_escape(k.data(), k.data() + k.size()) == k.data() + k.size()) {
      put_key(k.data(), k.size());
      return;
    }
    // A key with something to escape: the Writer's own quoting.
    lead_key();
    sync();
    base::json::append_quoted(out_, k);
    out_ += indented_ ? ": " : ":";
    take();
    after_key_ = true;
  }

  void null() { literal("null"); }
  void boolean(bool b) { literal(b ? std::string_view("true") : std::string_view("false")); }
  void integer(std::int64_t n) {
    char* o = room(lead_size() + 20);
    o = lead(o);
    advance(std::to_chars(o, o + 20, n).ptr);
  }
  void uinteger(std::uint64_t n) {
    char* o = room(lead_size() + 20);
    o = lead(o);
    advance(std::to_chars(o, o + 20, n).ptr);
  }
  void number(double x) {
    advance(lead(room(lead_size())));
    sync();
    base::json::append_float(out_, x, floats_);
    take();
  }
  // Where a written value's bytes lie in the buffer, for copy_of; good until the writer pauses.
  struct Span {
    std::size_t begin = 0, end = 0;
  };
  Span string(std::string_view s) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (base::json::find_escape(b, e) != e) {
      advance(lead(room(lead_size())));
      const std::size_t begin = pos_;
      sync();
      base::json::append_quoted(out_, s);
      take();
      return {begin, pos_};
    }
    char* o = lead(room(lead_size() + s.size() + 2));
    const std::size_t begin = static_cast<std::size_t>(o - data_);
    *o++ = '"';
    o = copy(o, b, s.size());
    *o++ = '"';
    advance(o);
    return {begin, pos_};
  }
  // The same bytes as a value written before by this writer.
  void copy_of(Span span) {
    const std::size_t n = span.end - span.begin;
    char* o = lead(room(lead_size() + n));
    advance(copy(o, data_ + span.begin, n));
  }
  void value(const base::json::Value& v);

  // A value the caller lays out itself: `fill(char* at) -> char* end` writes at most `most`
  // bytes, after the separator and line break that go before a value.
  template <class Fill>
  void raw_value(std::size_t most, Fill fill) {
    char* o = lead(room(lead_size() + most));
    advance(fill(o));
  }

  // An object of one member whose value is a string, written as begin_object, key, string and
  // end_object would write it, in one copy.
  template <std::size_t N>
  void object_of_string(const char (&k)[N], std::string_view s) {
    if (base::json::find_escape(s.data(), s.data() + s.size()) != s.data() + s.size()) {
      begin_object();
      key(k);
      string(s);
      end_object();
      return;
    }
    const std::size_t inner = indent_at(levels_.size() + 1), outer = indent_at(levels_.size());
    char* o = lead(room(lead_size() + 2 + inner + N + 3 + s.size() + 2 + 1 + outer + 1));
    *o++ = '{';
    if (indented_) o = line_break(o, inner);
    *o++ = '"';
    o = copy(o, k, N - 1);
    *o++ = '"';
    *o++ = ':';
    if (indented_) *o++ = ' ';
    *o++ = '"';
    o = copy(o, s.data(), s.size());
    *o++ = '"';
    if (indented_) o = line_break(o, outer);
    *o++ = '}';
    advance(o);
  }

  // The bytes written so far into the buffer (its size when the writer lets it go).
  std::size_t size() const { return pos_; }
  // The buffer at its written size for `f`, which may hand its bytes on and empty it; the
  // writer goes on at the buffer's end.
  template <class F>
  void pause(F f) {
    sync();
    f();
    take();
  }

 private:
  // Whether each open level holds nothing yet: the first levels in place, deeper ones (only a
  // value nested that deep) in a list.
  class Levels {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    unsigned char& top() { return size_ <= kInline ? first_[size_ - 1] : deep_[size_ - 1 - kInline]; }
    void push() {
      if (size_ < kInline)
        first_[size_] = 1;
      else
        deep_.push_back(1);
      ++size_;
    }
    void pop() {
      if (size_ > kInline) deep_.pop_back();
      --size_;
    }

   private:
    static constexpr std::size_t kInline = 32;
    std::array<unsigned char, kInline> first_{};
    std::vector<unsigned char> deep_;
    std::size_t size_ = 0;
  };
  static constexpr std::size_t kNoBreak = ~std::size_t{0};

  static char* copy(char* o, const char* s, std::size_t n) {
    if (n) std::memcpy(o, s, n);
    return o + n;
  }
  // A line break and `indent` spaces, sixteen at a time: every room asked for has kSlack bytes
  // more, which cover the last store's overrun.
  static constexpr std::size_t kSlack = 16;
  [[gnu::always_inline]] static char* line_break(char* o, std::size_t indent) {
    static constexpr char spaces[17] = "                ";
    *o = '\n';
    for (std::size_t k = 0; k < indent; k += 16) std::memcpy(o + 1 + k, spaces, 16);
    return o + 1 + indent;
  }

  // Room for n more bytes at the cursor. The buffer's size runs ahead of the cursor while the
  // writer holds it (its bytes past the cursor are not yet written) and is cut back to the
  // cursor when the writer goes or lets the string be used.
  [[gnu::always_inline]] char* room(std::size_t n) {
    n += kSlack;
    if (end_ - pos_ < n) grow(n);
    return data_ + pos_;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    out_.resize_and_overwrite(std::max(pos_ + n, out_.capacity()), [](char*, std::size_t m) { return m; });
    data_ = out_.data();
    end_ = out_.size();
  }
  void advance(char* o) { pos_ = static_cast<std::size_t>(o - data_); }
  // The string at its written size, for a piece its own functions append; take() holds it again.
  void sync() { out_.resize(pos_); }
  void take() {
    pos_ = out_.size();
    data_ = out_.data();
    end_ = pos_;
  }

  std::size_t indent_at(std::size_t depth) const { return (base_ + depth) * width_; }

  // What goes down before a value: nothing after a key or for the writer's one value, else the
  // separator and, indented, the line break and indent of its level. Working it out marks the
  // level as no longer empty.
  std::size_t lead_size() {
    if (after_key_ || levels_.empty()) return 0;
    return 1 + (indented_ ? 1 + indent_at(levels_.size()) : 0);
  }
  [[gnu::always_inline]] char* lead(char* o) {
    if (after_key_) {
      after_key_ = false;
      return o;
    }
    return key_lead(o);
  }
  void literal(std::string_view text) {
    char* o = lead(room(lead_size() + text.size()));
    advance(copy(o, text.data(), text.size()));
  }
  void open(char bracket) {
    char* o = lead(room(lead_size() + 1));
    *o++ = bracket;
    advance(o);
    levels_.push();
  }
  void close(char bracket) {
    const bool empty = levels_.empty() || levels_.top();
    if (!levels_.empty()) levels_.pop();
    char* o = room(2 + indent_at(levels_.size()));
    if (!empty && indented_) o = line_break(o, indent_at(levels_.size()));
    *o++ = bracket;
    advance(o);
  }
  // The separator, line break and indent before a key.
  [[gnu::always_inline]] char* key_lead(char* o) {
    if (levels_.empty()) return o;
    unsigned char& empty = levels_.top();
    if (!empty) *o++ = ',';
    empty = 0;
    if (indented_) o = line_break(o, indent_at(levels_.size()));
    return o;
  }
  void lead_key() { advance(key_lead(room(2 + indent_at(levels_.size())))); }
  [[gnu::always_inline]] void put_key(const char* k, std::size_t n) {
    char* o = key_lead(room(2 + indent_at(levels_.size()) + n + 4));
    *o++ = '"';
    o = copy(o, k, n);
    *o++ = '"';
    *o++ = ':';
    if (indented_) *o++ = ' ';
    advance(o);
    after_key_ = true;
  }

  std::string& out_;
  char* data_ = nullptr;
  std::size_t pos_ = 0, end_ = 0;
  const bool indented_;
  const std::size_t width_;
  const bool sort_keys_;
  const base::json::FloatStyle floats_;
  const std::size_t base_;
  bool after_key_ = false;
  Levels levels_;
};

inline void DirectWriter::value(const base::json::Value& v) {
  using base::json::Kind;
  switch (v.kind()) {
    case Kind::Null: null(); return;
    case Kind::Bool: boolean(v.as_bool()); return;
    case Kind::Int: integer(v.as_i64()); return;
    case Kind::UInt: uinteger(v.as_u64()); return;
    case Kind::Float: number(v.as_f64()); return;
    case Kind::String: string(v.as_string()); return;
    case Kind::Array:
      begin_array();
      for (const base::json::Value& e : v.as_array()) value(e);
      end_array();
      return;
    case Kind::Object: {
      const auto& members = v.as_object().members();
      bool ascending = true;
      for (std::size_t i = 1; i < members.size() && ascending; ++i) ascending = !(members[i].key < members[i - 1].key);
      begin_object();
      if (sort_keys_ && !ascending) {
        for (const base::json::Member* m : v.as_object().sorted_members()) {
          key(std::string_view(m->key));
          value(m->value);
        }
      } else {
        for (const base::json::Member& m : members) {
          key(std::string_view(m.key));
          value(m.value);
        }
      }
      end_object();
      return;
    }
  }
}

// A reference object {"$ref": path} through whichever writer the caller holds: the direct
// writer lays it down in one copy, a base::json::Writer or Builder member by member.
template <class W>
void write_ref_object(W& w, std::string_view path) {
  if constexpr (std::is_same_v<W, DirectWriter>) {
    w.object_of_string("$ref", path);
  } else {
    w.begin_object();
    w.key("$ref");
    w.string(path);
    w.end_object();
  }
}

}  // namespace vellith::detail
