// Helpers of the LaTeX reader tests: a scratch folder, a conversion of a source text, and a
// compact outline of the item tree to compare against.
#pragma once
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/corpus.h"
#include "vellith-core/document.h"
#include "vellith/backend/latex/latex.h"
#include "vellith/source.h"

namespace ltest {

// The LaTeX corpus folder (fetched once per process; empty when it cannot be had).
inline const std::string& corpus_dir() {
  // ZELTO_SOURCE_DIR must be a string literal macro, because it is joined to the script's path by
  // literal concatenation.
  static const std::string dir =
      vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-latex/fetch_sources.sh");
  return dir;
}

// Owns a fresh folder and deletes it with everything in it at the end of its scope, so paths
// returned by write() are valid only while the object lives.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("ZELTO_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::random_device rd;
    for (;;) {
      auto p = root / ("latex-" + std::to_string(rd()));
      // False means the folder already exists, perhaps from another test process, and another
      // random name is tried. Other errors throw, so the loop cannot spin on an unwritable root.
      if (std::filesystem::create_directory(p)) {
        path_ = p;
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    auto p = path_ / name;
    // Lets a name carry folders, as in "src/pic.png".
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned. Binary mode keeps PDF and PNG bytes unchanged.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Without a path the reader has no folder to look in, so inputs and images named by the text are
// not read.
inline vellith::VellithDocument convert(const std::string& text,
                                        const std::optional<std::filesystem::path>& path = std::nullopt,
                                        const vellith::LatexImageLoader& loader = {}) {
  vellith::ConvertSource s = vellith::from_bytes("doc.tex", vellith::InputFormat::latex, std::string_view(text));
  s.path = path;
  return vellith::latex_convert(s, loader);
}

// Writes one line for the node, indented two spaces per level, then its children one level deeper.
// The exact-match tests rely on this format, so a change here alters their expected strings.
inline void outline_node(const vellith::ItemTree& tree, vellith::NodeIndex i, int depth, std::string& out) {
  using namespace vellith;
  const TreeNode& n = tree.nodes[i];
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, item::Text>) {
          out += it.label;
          if (it.level) out += "[" + std::to_string(*it.level) + "]";
          // "#" marks an enumerated item and "-" a bulleted one, as in list_item- "a".
          if (it.marker) out += it.marker->enumerated ? "#" : "-";
          out += " \"" + it.text + "\"";
        } else if constexpr (std::is_same_v<T, item::Code>) {
          out += "code \"" + it.text + "\"";
        } else if constexpr (std::is_same_v<T, item::Group>) {
          out += "group " + it.name + "/" + it.label;
        } else if constexpr (std::is_same_v<T, item::Table>) {
          out += "table";
          // Rows a, b and c, d come out as: table |a|b| |c|d|
          for (const auto& row : it.table.rows) {
            out += " |";
            for (const auto& c : row) out += c + "|";
          }
          if (!it.captions.empty()) out += " captions=" + std::to_string(it.captions.size());
        } else if constexpr (std::is_same_v<T, item::Picture>) {
          out += "picture";
          if (it.image) out += " image=" + std::to_string(it.image->width) + "x" + std::to_string(it.image->height);
          if (!it.captions.empty()) out += " captions=" + std::to_string(it.captions.size());
          if (n.code_annotation) out += " code=" + n.code_annotation->second;
        } else {
          out += "other";
        }
      },
      n.item);
  out += "\n";
  for (NodeIndex c : n.children) outline_node(tree, c, depth + 1, out);
}

// The body items of the tree (furniture left out), one per line, children indented.
inline std::string outline(const vellith::VellithDocument& doc, bool furniture = false) {
  std::string out;
  if (!doc.tree) return out;
  for (vellith::NodeIndex r : doc.tree->roots) {
    // Only the root's layer decides; everything below a chosen root is printed.
    bool furn = doc.tree->nodes[r].content_layer == vellith::ContentLayer::Furniture;
    if (furn != furniture) continue;
    outline_node(*doc.tree, r, 0, out);
  }
  return out;
}

inline std::string body_outline(const std::string& text) { return outline(convert(text)); }

// Captures what a call writes to standard error.
template <class F>
std::string capture_stderr(F&& f) {
  // Text still buffered must go to the real stderr before the descriptor is swapped. The flush
  // after f() likewise pushes its output into the file before the swap back. f must return
  // normally, since the restore comes after it.
  std::fflush(stderr);
  char name[] = "/tmp/latex-stderr-XXXXXX";
  int fd = mkstemp(name);
  int saved = dup(2);
  // Redirecting the descriptor rather than a stream catches every writer in the process, including
  // other threads.
  dup2(fd, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  // Descriptor 2 shared this file's offset, which now stands at the end of what was written, so
  // reading has to start over from 0.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  unlink(name);
  return out;
}

}  // namespace ltest
