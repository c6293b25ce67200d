// The optimised-graph cache: the runtime's optimised form of each model variant is written once
// and loaded by later processes with optimisation off. The folder is ours alone (0700, our uid, no
// links); an entry is used only when its recorded SHA-256 digests still match, so a file changed
// behind our back is rebuilt instead of loaded.
#include <fcntl.h>
#include <onnxruntime/onnxruntime_c_api.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/hash.h"
#include "vellith-onnx/detail/runtime.h"
#include "vellith-onnx/providers.h"
#include "vellith-onnx/session.h"
#include "vellith/env.h"

namespace fs = std::filesystem;

namespace vellith::onnx {

namespace {

// Together with the process id this keeps the temporary folder names of concurrent writers in one
// process apart.
std::atomic<uint64_t> g_write_counter{0};

// A record with two 64-digit digests takes 141 bytes, so a file that fills this buffer cannot be a
// valid record.
constexpr size_t kDigestFileMax = 4096;

bool is_regular_no_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unlike fs::exists this is also true for a dangling link, so such a link is seen and dealt with
// instead of passing for a free name.
bool lexists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Feeds little-endian integers and bytes into one SHA-256.
struct KeyFeed {
  base::Sha256 h;
  void bytes(std::string_view s) { h.update(s); }
  void u8(uint8_t b) { h.update(std::string_view(reinterpret_cast<const char*>(&b), 1)); }
  // Shifting fixes the byte order whatever the host uses: 0x01020304 is fed as 04 03 02 01.
  void u32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    h.update(std::string_view(b, 4));
  }
  void u64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    h.update(std::string_view(b, 8));
  }
  // The low half goes first, which keeps the sixteen bytes little-endian as a whole.
  void u128(unsigned __int128 v) {
    u64(static_cast<uint64_t>(v));
    u64(static_cast<uint64_t>(v >> 64));
  }
  // Keeps the first eight digest bytes, most significant first, so the key printed in hex equals
  // the first 16 digits of the full digest.
  uint64_t finish() {
    auto d = h.finish();
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | d[i];
    return k;
  }
};

// Times before 1970 give no value. The 128-bit type keeps the multiplication from overflowing; 2 s
// and 5 ns become 2000000005.
std::optional<unsigned __int128> mtime_ns(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
}

std::string build_info() {
  // GetBuildInfoString sits after table 24's end in older headers' terms; it exists from 1.15 on.
  const OrtApi& api = ort_api();
  const char* b = api.GetBuildInfoString ? api.GetBuildInfoString() : nullptr;
  return b ? b : "";
}

// The order and framing of everything fed below define the key. Changing either renames every
// entry, so existing ones are no longer found.
std::expected<uint64_t, std::string> cache_key(const fs::path& canonical, const struct stat& st,
                                               const std::string& tag) {
  KeyFeed f;
  for (const auto& part : canonical) {
    std::string s = part.string();
    if (s == "/") continue;
    f.bytes(s);
    // The zero byte ends each path component, so that /a/bc and /ab/c feed different bytes.
    f.u8(0);
  }
  f.u64(static_cast<uint64_t>(st.st_size));
  if (auto t = mtime_ns(st)) f.u128(*t);
  // External-data files beside the model: a change to any of them is a change of the model.
  struct DataFile {
    std::string path;
    uint64_t size = 0;
    unsigned __int128 time = 0;
  };
  std::vector<DataFile> data;
  std::error_code ec;
  bool listed = false;
  fs::directory_iterator it(canonical.parent_path(), ec);
  if (!ec) {
    listed = true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      // Any .data file in the folder counts, whether or not this model refers to it. An unrelated
      // change there costs a rebuild but cannot leave a stale entry in use.
      if (p.extension() != ".data") continue;
      struct stat ds {};
      DataFile d{p.string()};
      // If stat fails, the file still counts by its path, with size and time left at zero.
      if (::stat(p.c_str(), &ds) == 0) {
        d.size = static_cast<uint64_t>(ds.st_size);
        d.time = mtime_ns(ds).value_or(0);
      }
      data.push_back(std::move(d));
    }
  }
  if (listed) {
    // Directory order is unspecified, so without sorting the same files could give a different key
    // on the next run.
    std::sort(data.begin(), data.end(), [](const DataFile& a, const DataFile& b) {
      if (a.path != b.path) return a.path < b.path;
      if (a.size != b.size) return a.size < b.size;
      return a.time < b.time;
    });
    // An empty listing feeds a zero count, while a folder that could not be opened feeds nothing
    // at all.
    f.u64(data.size());
    for (const auto& d : data) {
      // The length in front marks where the path ends and the numbers begin.
      f.u64(d.path.size());
      f.bytes(d.path);
      f.u64(d.size);
      f.u128(d.time);
    }
  }
  f.bytes(tag);
  f.u8(0xFF);
  // The optimised graph depends on the runtime and on the CPU features it was made for, so another
  // runtime build or another kind of machine gets an entry of its own.
  f.u32(kOrtApiVersion);
  f.bytes(build_info());
  f.u8(0xFF);
  f.bytes(platform_text());
  f.u8(0xFF);
  return f.finish();
}

// Only the last extension is replaced: m.v2-00ff.onnx becomes m.v2-00ff.data.
fs::path with_extension(const fs::path& p, const std::string& ext) {
  fs::path out = p;
  out.replace_extension(ext);
  return out;
}

std::expected<std::string, std::string> file_digest(const fs::path& p) { return base::sha256_file_hex(p); }

// "graph HEX\ndata HEX\n" (the second line "data -" without a companion).
std::string digest_text(const std::string& graph, const std::optional<std::string>& data) {
  return fmt::format("graph {}\ndata {}\n", graph, data.value_or("-"));
}

// Whether the entry and its companion are regular files whose digests match the record.
bool entry_digests_match(const fs::path& entry) {
  fs::path record = with_extension(entry, ".sha256");
  if (!is_regular_no_link(entry) || !is_regular_no_link(record)) return false;
  // O_NOFOLLOW makes the open fail if the record has become a link since the check above.
  int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kDigestFileMax];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  std::string text(buf, static_cast<size_t>(n));
  auto g = file_digest(entry);
  if (!g) return false;
  fs::path companion = with_extension(entry, ".data");
  std::optional<std::string> d;
  // A companion that was not recorded, or a recorded one that is gone, fails the final comparison,
  // because one side then has "-" where the other has a digest.
  if (lexists(companion)) {
    if (!is_regular_no_link(companion)) return false;
    auto h = file_digest(companion);
    if (!h) return false;
    d = *h;
  }
  // The expected text is rebuilt and compared whole, so the record needs no parsing and a single
  // extra or missing byte rejects it.
  return text == digest_text(*g, d);
}

void remove_entry(const fs::path& entry) {
  remove_quietly(entry);
  remove_quietly(with_extension(entry, ".data"));
  remove_quietly(with_extension(entry, ".sha256"));
}

// Writes the digest record under a mkstemp name beside it, then renames it into place.
bool write_digest_record(const fs::path& record, const std::string& text) {
  // The temporary name lies in the record's own folder so that the rename stays on one filesystem
  // and replaces the record in a single step.
  std::string tmpl = (record.parent_path() / (record.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The data is flushed before the rename, so the final name does not come to stand for contents
  // not yet on disk. A failed write stays failed even if fsync succeeds.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (ok) ok = ::rename(name.data(), record.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}

// Each byte gives seven bits, lowest group first, and its top bit says whether more follow: AC 02
// is 44 + (2 << 7) = 300. End of file or an overlong number returns false.
bool read_varint(std::FILE* f, uint64_t& out) {
  out = 0;
  for (int i = 0; i < 10; ++i) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    if (i == 9 && (c & 0xFE)) return false;  // the tenth byte may carry only bit 63
    out |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
    if (!(c & 0x80)) return true;
  }
  return false;
}

}  // namespace

// The text is part of the cache key, so rewording or reordering the features makes all existing
// entries miss.
std::string platform_text() {
  std::string out = "x86_64";
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) out += " avx";
  if (__builtin_cpu_supports("avx2")) out += " avx2";
  if (__builtin_cpu_supports("fma")) out += " fma";
  if (__builtin_cpu_supports("avx512f")) out += " avx512f";
  if (__builtin_cpu_supports("avx512bw")) out += " avx512bw";
  if (__builtin_cpu_supports("avx512vnni")) out += " avx512vnni";
#endif
  return out;
}

// Walks the top-level protobuf fields and skips over their payloads, so a large model is checked
// with few reads. A file cut off inside a field fails; the contents of the payloads are not
// examined.
bool protobuf_file_complete(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0 || st.st_size <= 0) {
    std::fclose(f);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  bool ok = true;
  while (true) {
    long pos = std::ftell(f);
    if (pos < 0) {
      ok = false;
      break;
    }
    // The one good way out: a field ended exactly at the end of the file.
    if (static_cast<uint64_t>(pos) == size) break;
    uint64_t key = 0, skip = 0;
    if (!read_varint(f, key)) {
      ok = false;
      break;
    }
    // The low three bits of the key are the wire type. A key of 0x3A is field 7 with type 2, so a
    // length follows and then that many bytes.
    switch (key & 7) {
      case 0: {
        uint64_t v;
        if (!read_varint(f, v)) ok = false;
        break;
      }
      case 1: skip = 8; break;
      case 2:
        if (!read_varint(f, skip)) ok = false;
        break;
      case 5: skip = 4; break;
      // Group markers and undefined wire types have no length to skip by, so they count as damage.
      default: ok = false;
    }
    if (!ok) break;
    if (skip) {
      long here = std::ftell(f);
      // Checked before seeking because fseek can move past the end without an error. With size
      // 100, position 90 and skip 20, only 10 bytes remain and the file is incomplete. Comparing
      // with the remainder also avoids overflow from a huge skip.
      if (here < 0 || skip > size - static_cast<uint64_t>(here)) {
        ok = false;
        break;
      }
      if (std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) {
        ok = false;
        break;
      }
    }
  }
  std::fclose(f);
  return ok;
}

std::optional<fs::path> prepare_cache_dir(const fs::path& dir) {
  std::error_code ec;
  // The error is ignored because a missing parent makes the mkdir below fail anyway.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // An existing path is accepted at this point; the checks below then decide whether it is a
  // folder of ours.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;  // a link is refused
  if (st.st_uid != ::geteuid()) return std::nullopt;
  // Any group or other permission is taken away: 0755 & 077 is 055, so the mode is set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

const std::optional<fs::path>& graph_cache_dir() {
  // Worked out once per process, on first use. Later changes to the environment have no effect,
  // and a failure is remembered as well.
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    fs::path d;
    if (auto v = env_string("VELLITH_GRAPH_CACHE_DIR"))
      d = *v;
    else if (auto x = env_string("XDG_CACHE_HOME"))
      d = fs::path(*x) / "vellith-lib" / "graphs";
    else if (auto h = env_string("HOME"))
      d = fs::path(*h) / ".cache" / "vellith-lib" / "graphs";
    else
      return std::nullopt;
    return prepare_cache_dir(d);
  }();
  return dir;
}

std::expected<fs::path, std::string> graph_cache_entry(const fs::path& dir, const fs::path& model,
                                                       const std::string& tag) {
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{}: {}", model.string(), std::strerror(errno)));
  std::error_code ec;
  fs::path canonical = fs::canonical(model, ec);
  // If the path cannot be resolved, the name as given serves for the key.
  if (ec) canonical = model;
  auto key = cache_key(canonical, st, tag);
  if (!key) return std::unexpected(key.error());
  // The readable part comes from the path as given and the key from the resolved one, so links
  // with different names to one model get separate entries. Stem m with key 255 gives
  // m-00000000000000ff.onnx.
  std::string stem = model.stem().string();
  if (stem.empty()) stem = "model";
  return dir / fmt::format("{}-{:016x}.onnx", stem, *key);
}

// Serves the session from the cache, or builds it from the model and stores the optimised graph on
// the way. Trouble with the cache itself falls back to the plain build or simply leaves nothing
// stored, so it does not fail the call.
std::expected<Session, std::string> commit_session_cached(SessionBuilder builder, const fs::path& model,
                                                          const std::string& tag) {
  auto profiled = apply_ort_profiling(std::move(builder), model);
  if (!profiled) return std::unexpected(profiled.error());
  builder = std::move(*profiled);
  // Done before the cache is considered, so that the plain build and the clones for hit and write
  // all start from the same builder.
  if (auto p = detail::provider_step(builder); !p) return std::unexpected(p.error());
  const auto& dir = graph_cache_dir();
  // Only the CPU provider uses the cache. The test of dir also guards the dereference below.
  if (env_flag("VELLITH_NO_GRAPH_CACHE") || execution_provider_from_env() != ExecutionProvider::Cpu || !dir)
    return detail::build_session(builder, model);
  auto entry = graph_cache_entry(*dir, model, tag);
  if (!entry) return detail::build_session(builder, model);

  if (lexists(*entry)) {
    std::string why;
    if (entry_digests_match(*entry)) {
      // Works on a clone so that turning optimisation off does not carry over to a rebuild with
      // the original builder.
      auto hit = builder.clone();
      if (hit && hit->set_optimization_level(ORT_DISABLE_ALL)) {
        auto s = detail::build_session(*hit, *entry);
        if (s) {
          debug_line(fmt::format("graph cache hit {}", entry->string()));
          return s;
        }
        why = s.error();
      } else {
        why = hit ? "cannot turn optimisation off" : hit.error();
      }
    } else {
      why = "its recorded digest does not match";
    }
    debug_line(fmt::format("graph cache entry {} unusable ({}); rebuilding", entry->string(), why));
    // All the files of the entry go, so no old record or companion can be paired with the new
    // graph.
    remove_entry(*entry);
  }

  // Miss: the runtime writes the optimised graph into a private folder of ours, which is checked
  // and then renamed into place, companion first, so readers only ever see whole entries.
  const std::string name = entry->filename().string();
  // A bare file name, already the final one: the written graph refers to its weights by this name,
  // which must still hold after both files have moved out of the private folder.
  const std::string companion = with_extension(entry->filename(), ".data").string();
  // The private folder sits inside the cache folder, so the renames at the end stay on one
  // filesystem.
  std::string tmpl =
      (*dir / fmt::format("{}.{}.{}.tmpXXXXXX", entry->stem().string(), ::getpid(), g_write_counter.fetch_add(1)))
          .string();
  std::vector<char> tmpname(tmpl.begin(), tmpl.end());
  tmpname.push_back('\0');
  if (!::mkdtemp(tmpname.data())) return detail::build_session(builder, model);
  fs::path priv(tmpname.data());
  fs::path written = priv / name;
  auto writer = builder.clone();
  bool set = writer.has_value();
  if (set) {
    if (OrtStatus* st = ort_api().SetOptimizedModelFilePath(writer->get(), written.c_str())) {
      detail::status_text(st);
      set = false;
    }
  }
  if (set && !writer->add_config_entry("session.optimized_model_external_initializers_file_name", companion.c_str()))
    set = false;
  std::expected<Session, std::string> session = std::unexpected(std::string());
  if (set) session = detail::build_session(*writer, model);
  // The failure may come from the caching options alone, so the model is built once more without
  // them, and the caller gets that result or its error.
  if (!set || !session) {
    remove_tree_quietly(priv);
    return detail::build_session(builder, model);
  }
  // The session in memory is good whatever became of the file, so it is returned and only the
  // written copy is dropped.
  if (!protobuf_file_complete(written)) {
    debug_line(fmt::format("graph cache write of {} incomplete (disk full?); not kept", entry->string()));
    remove_tree_quietly(priv);
    return session;
  }
  auto graph_digest = file_digest(written);
  std::optional<std::string> data_digest;
  fs::path written_data = priv / companion;
  bool has_data = is_regular_no_link(written_data);
  if (has_data) {
    auto d = file_digest(written_data);
    if (d) data_digest = *d;
  }
  // A companion that exists but could not be hashed blocks the commit, since the record would
  // otherwise claim there is none.
  bool ok = graph_digest && (!has_data || data_digest);
  // A companion left over from an earlier write would make the digest check reject the new entry.
  if (ok && !has_data) remove_quietly(with_extension(*entry, ".data"));
  if (ok && has_data) ok = ::rename(written_data.c_str(), with_extension(*entry, ".data").c_str()) == 0;
  if (ok) ok = write_digest_record(with_extension(*entry, ".sha256"), digest_text(*graph_digest, data_digest));
  // The graph goes last because lookups test for its name first. Until this rename the entry
  // counts as a miss, even with its companion and record in place.
  if (ok) ok = ::rename(written.c_str(), entry->c_str()) == 0;
  if (!ok) {
    remove_tree_quietly(priv);
    // A companion or record already moved may stay behind, but it is not used without the graph,
    // and the next write replaces or removes it.
    return session;
  }
  remove_tree_quietly(priv);
  debug_line(fmt::format("graph cache wrote {}", entry->string()));
  return session;
}

}  // namespace vellith::onnx
