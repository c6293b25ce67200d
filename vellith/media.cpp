/*
 * Attaches media bytes to a converted document and supplies the helpers that name a source and
 * tell its media type. An audio or video source is itself the media, so its bytes go onto a track
 * node. For other sources the pass walks the tracks of the item tree and of the node list side by
 * side, loads the referenced files through a cache, and stores the bytes in both. Files come from
 * the zip package of the source or, if the settings allow it, from the folder of the document.
 * Problems are printed to stderr, and some are also added to the caller's error list.
 */
#include "vellith/media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/url.h"
#include "vellith/backend/size_guards.h"
#include "vellith/converter.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"
#include "vellith/zip_archive.h"

namespace fs = std::filesystem;

namespace vellith {

namespace {
// Everything after the last dot counts, slashes included, so paths and URLs go through
// media_file_name first. "Talk.MP4" gives "mp4"; a name that ends in a dot gives none.
std::optional<std::string> extension_after_dot(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  return detail::ascii_lower(name.substr(dot + 1));
}

// The keys are lower case and the lookup is exact, so ext must be lower case too. An absent or
// unlisted extension gives the generic binary type.
std::string document_type(const std::optional<std::string>& ext) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"md", "text/markdown"},
      {"markdown", "text/markdown"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"vtt", "text/vtt"},
      {"xml", "application/xml"},
      {"json", "application/json"},
      {"rtf", "application/rtf"},
      {"epub", "application/epub+zip"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
  };
  if (ext)
    if (auto it = kTypes.find(*ext); it != kTypes.end()) return it->second;
  return "application/octet-stream";
}

std::string percent_decode(std::string_view t) { return detail::utf8_lossy(base::url::percent_decode_lenient(t)); }

// Compares whole path components, so "/a/bc" is not inside "/a/b" although the text begins alike.
// Neither ".." nor symbolic links are resolved here, so both paths must already be canonical.
bool inside(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin(), q = p.begin();
  for (; f != folder.end(); ++f, ++q)
    if (q == p.end() || *f != *q) return false;
  return true;
}

// State of a single attach_media call. The references point at that call's arguments, so a Pass
// must not outlive it.
struct Pass {
  VellithDocument& doc;
  const ConvertSource& src;
  const MediaSettings& set;
  std::vector<ConversionWarning>& errors;
  std::map<std::string, std::shared_ptr<const Bytes>> cache;  // null: could not be loaded
  // Holds the uris whose missing conversion was already reported, which limits that error to one
  // per file.
  std::set<std::string> reported;
  // The outer optional tells whether opening was tried, the inner one whether it gave an archive.
  // A source that is not a zip is therefore probed once, not again for each track.
  std::optional<std::optional<ZipArchive>> package;

  // Reaches both stderr and the caller's error list. Loads that the settings rule out print their
  // own warning and add no entry to the list.
  void record_media_error(std::string_view uri, std::string_view message) {
    std::fputs(fmt::format("warning: media file {} {}\n", uri, message).c_str(), stderr);
    errors.push_back(
        ConversionWarning{std::nullopt, "pipeline", "SimplePipeline", fmt::format("Media file {} {}", uri, message)});
  }

  // A null result is cached as well, so a file that fails is tried and reported once, however many
  // tracks name it.
  std::shared_ptr<const Bytes> load(const std::string& uri) {
    if (auto it = cache.find(uri); it != cache.end()) return it->second;
    auto bytes = load_once(uri);
    cache[uri] = bytes;
    return bytes;
  }

  // Looks in a fixed order: references with a scheme are turned away, then the package is
  // searched, then the disk. Call it through load, which adds the cache.
  std::shared_ptr<const Bytes> load_once(const std::string& uri) {
    if (uri.find("://") != std::string::npos) {
      if (set.image_sources >= kImageSourcesRemote)
        record_media_error(uri, "cannot be loaded: fetching URLs is not available in this build");
      else
        std::fputs(fmt::format("warning: media file {} is not loaded: fetching remote resources needs "
                               "image_sources=remote\n",
                               uri)
                       .c_str(),
                   stderr);
      return nullptr;
    }
    if (!package) package = ZipArchive::open(src.data());
    // Package members are read whatever image_sources says, because they are part of the source. A
    // member for which read returns nothing goes on to the disk lookup below.
    if (*package && (*package)->has(uri)) {
      auto b = (*package)->read(uri, max_part_bytes());
      if (b && !b->empty()) return std::make_shared<const Bytes>(b->begin(), b->end());
      if (b) return nullptr;  // an empty member: silently nothing
    }
    if (set.image_sources < kImageSourcesLocal) {
      std::fputs(
          fmt::format("warning: media file {} is not loaded: fetching local resources needs image_sources=local\n", uri)
              .c_str(),
          stderr);
      return nullptr;
    }
    if (!src.path || !src.path->has_parent_path()) {
      std::fputs(
          fmt::format("warning: media file {} is not loaded: the document was not read from a file\n", uri).c_str(),
          stderr);
      return nullptr;
    }
    std::string_view rel = uri;
    if (rel.starts_with("file:") && rel.size() > 4) rel.remove_prefix(5);
    // Decoding has to come before the path checks, so that "%2e%2e/a.mp3" is judged as "../a.mp3".
    fs::path p = fs::path(percent_decode(rel));
    // Joining an absolute path with operator/ would discard the folder, so it is refused before
    // the join.
    if (p.is_absolute()) {
      record_media_error(uri, "cannot be loaded: an absolute path is outside the folder of the document");
      return nullptr;
    }
    std::error_code ec;
    fs::path folder = fs::canonical(fs::absolute(src.path->parent_path(), ec), ec);
    fs::path full;
    // canonical resolves ".." and symbolic links, as inside() needs, and fails for a file that
    // does not exist. A missing file is thus reported by the ec branch below.
    if (!ec) full = fs::canonical(folder / p, ec);
    if (ec) {
      record_media_error(uri, "cannot be loaded: " + ec.message());
      return nullptr;
    }
    // The test uses the resolved path: with the folder /docs, "../a.mp3" has become /a.mp3 and is
    // refused, and so is a link in /docs that leads out of it.
    if (!inside(folder, full)) {
      record_media_error(uri, "cannot be loaded: it is outside the folder of the document");
      return nullptr;
    }
    std::ifstream in(full, std::ios::binary);
    if (!in) {
      record_media_error(uri, "cannot be loaded: " + std::string(std::strerror(errno)));
      return nullptr;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      record_media_error(uri, "cannot be loaded: read error");
      return nullptr;
    }
    return std::make_shared<const Bytes>(std::move(data));
  }
};

// Declared ahead because it and collect_one call each other.
void collect_media_nodes(std::vector<DocNode>& nodes, std::vector<node::Track*>& out);

// Lists a track before the tracks among its children. This order matters, since attach_media pairs
// the list with the item tree by position. The pointers lead into the node vectors, which must not
// grow or shrink while the list is in use.
void collect_one(DocNode& n, std::vector<node::Track*>& out) {
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, node::Track>) {
          out.push_back(&k);
          collect_media_nodes(k.children, out);
        } else if constexpr (std::is_same_v<K, node::Group>) {
          collect_media_nodes(k.children, out);
        } else if constexpr (std::is_same_v<K, node::PictureChildren>) {
          collect_media_nodes(k.nodes, out);
        } else if constexpr (std::is_same_v<K, node::Table>) {
          if (k.table.rich_cells)
            for (auto& row : *k.table.rich_cells)
              for (auto& cell : row) collect_media_nodes(cell, out);
        } else if constexpr (requires { k.inner; }) {
          collect_one(*k.inner, out);
        }
      },
      n.kind);
}

void collect_media_nodes(std::vector<DocNode>& nodes, std::vector<node::Track*>& out) {
  for (auto& n : nodes) collect_one(n, out);
}
}  // namespace

// Knows audio and video only. For a name such as "scan.png" it returns none, and attach_media then
// falls back to document_type.
std::optional<std::string> mime_type_for_extension(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kMedia = {
      {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},       {"aac", "audio/aac"},   {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},       {"wav", "audio/wav"},       {"flac", "audio/flac"}, {"wma", "audio/x-ms-wma"},
      {"aiff", "audio/x-aiff"},    {"aif", "audio/x-aiff"},    {"mp4", "video/mp4"},   {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"m4v", "video/x-m4v"}, {"wmv", "video/x-ms-wmv"},
      {"asf", "video/x-ms-asf"},   {"avi", "video/x-msvideo"}, {"flv", "video/x-flv"}, {"mpg", "video/mpeg"},
      {"mpeg", "video/mpeg"},
  };
  auto ext = extension_after_dot(name);
  if (!ext) return std::nullopt;
  if (auto it = kMedia.find(*ext); it != kMedia.end()) return it->second;
  return std::nullopt;
}

std::string media_file_name(std::string_view r) {
  std::string t(r);
  if (size_t p = t.find("://"); p != std::string::npos) {
    t.erase(0, p + 3);
    size_t s = t.find('/');
    if (s == std::string::npos) return std::string();
    t.erase(0, s + 1);
  }
  // Cut before the search for the last slash, because a query or fragment may contain slashes of
  // its own.
  if (size_t cut = t.find_first_of("#?"); cut != std::string::npos) t.resize(cut);
  for (char& c : t)
    if (c == '\\') c = '/';
  size_t slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::optional<MediaReference> media_item_for_path(bool audio_only, std::string_view reference) {
  auto type = mime_type_for_extension(media_file_name(reference));
  if (!type) return std::nullopt;
  if (audio_only) {
    // An mp4 container can hold sound alone, so a reader that wants audio gets "talk.mp4" as
    // audio/mp4. Other video types, such as webm, are turned down by the next check.
    if (*type == "video/mp4") type = "audio/mp4";
    if (!type->starts_with("audio/")) return std::nullopt;
  } else if (!type->starts_with("video/")) {
    return std::nullopt;
  }
  MediaReference m;
  m.mimetype = *type;
  m.uri = std::string(reference);
  return m;
}

// The file name of the path wins. Otherwise the extension is appended unless the name already ends
// in it: "talk" with "mp3" gives "talk.mp3", while "Talk.MP3" stays. Only the name is lowered for
// the comparison, so the extension is expected in lower case.
std::string media_source_name(const ConvertSource& s) {
  if (s.path && s.path->has_filename()) return detail::utf8_lossy(s.path->filename().string());
  if (s.extension) {
    if (detail::ascii_lower(s.name).ends_with("." + *s.extension)) return s.name;
    return fmt::format("{}.{}", s.name, *s.extension);
  }
  return s.name;
}

// Keeping the source is independent of the media switches and is done for each format. A track
// whose file cannot be loaded is left as it was, and the pass goes on with the next one.
void attach_media(VellithDocument& doc, const ConvertSource& src, const MediaSettings& set,
                  std::vector<ConversionWarning>& errors) {
  if (set.keep_source) {
    SourceFile sf;
    sf.name = media_source_name(src);
    sf.mimetype = mime_type_for_extension(sf.name).value_or(document_type(src.extension));
    sf.data = src.bytes;
    doc.source_file = std::move(sf);
  }
  if (src.format == InputFormat::audio || src.format == InputFormat::video) {
    if (!set.keep_media) return;
    std::string name = media_source_name(src);
    auto type = mime_type_for_extension(name);
    if (!type) {
      std::fputs(fmt::format("warning: media not kept: cannot tell the media type of {}\n", name).c_str(), stderr);
      return;
    }
    std::string location = name;
    if (src.path) {
      std::error_code ec;
      // If the path cannot be resolved, location keeps the plain name.
      auto abs = fs::canonical(*src.path, ec);
      if (!ec) location = detail::utf8_lossy(abs.string());
    }
    for (auto& n : doc.nodes)
      if (auto* t = n.get<node::Track>()) {
        MediaRef ref{*type, location, src.bytes};
        if (type->starts_with("video/"))
          t->video = ref;
        else
          t->audio = ref;
        // Only the first track among the top-level nodes gets the reference.
        break;
      }
    return;
  }
  if (!(set.convert_media || set.keep_media) || !doc.tree) return;
  // The tree is taken out of the document here and put back by the last statement. A return added
  // between the two would lose it.
  ItemTree tree = std::move(*doc.tree);
  doc.tree.reset();
  std::vector<NodeIndex> tracks;
  for (NodeIndex i = 0; i < tree.nodes.size(); ++i)
    if (!tree.nodes[i].removed && std::holds_alternative<item::Track>(tree.nodes[i].item)) tracks.push_back(i);
  std::vector<node::Track*> media_nodes;
  collect_media_nodes(doc.nodes, media_nodes);
  if (tracks.size() != media_nodes.size() && debug_enabled())
    std::fputs(fmt::format("media: {} tracks in the item tree, {} in the nodes; the Markdown keeps no transcript\n",
                           tracks.size(), media_nodes.size())
                   .c_str(),
               stderr);
  Pass pass{doc, src, set, errors, {}, {}, {}};
  for (size_t k = 0; k < tracks.size(); ++k) {
    auto& track = std::get<item::Track>(tree.nodes[tracks[k]].item);
    bool is_video = track.video.has_value();
    // Video takes precedence when a track has both; a track with neither is skipped.
    MediaRef* ref = is_video ? &*track.video : track.audio ? &*track.audio : nullptr;
    if (!ref) continue;
    std::string uri = ref->uri;
    bool convertible = false;
    if (set.convert_media) {
      // Audio counts as convertible whatever its extension, video only in the listed containers. A
      // video outside the list can still be kept when keep_media is set.
      if (!is_video) {
        convertible = true;
      } else {
        auto ext = extension_after_dot(media_file_name(uri));
        static constexpr std::string_view kOk[] = {"mp4", "mov", "mkv", "webm", "avi"};
        for (auto o : kOk) convertible = convertible || (ext && *ext == o);
        if (!convertible)
          std::fputs(fmt::format("warning: media file {} is not converted: unsupported video container .{}; "
                                 "expected one of [\"mp4\", \"mov\", \"mkv\", \"webm\", \"avi\"]\n",
                                 uri, ext.value_or(""))
                         .c_str(),
                     stderr);
      }
    }
    if (!convertible && !set.keep_media) continue;
    auto bytes = pass.load(uri);
    if (!bytes) continue;
    if (set.keep_media) {
      ref->data = bytes;
      // The node at position k gets the same bytes; the check covers a node list shorter than the
      // list of tracks.
      if (k < media_nodes.size()) {
        MediaRef copy{ref->mimetype, ref->uri, bytes};
        if (is_video)
          media_nodes[k]->video = copy;
        else
          media_nodes[k]->audio = copy;
      }
    }
    // Comes after the load, so a file that could not be loaded gets its load message and not this
    // one as well.
    if (convertible && pass.reported.insert(uri).second)
      pass.record_media_error(uri, "cannot be converted: audio and video conversion is not available in this build");
  }
  doc.tree = std::move(tree);
}

}  // namespace vellith
