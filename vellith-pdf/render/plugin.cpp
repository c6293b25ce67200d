/*
 * Finds, loads and drives an outside page renderer through a small table of C functions. Loading
 * checks the ABI number, initialises the library and then looks up the entry points; after that a
 * document is opened from bytes in memory and its pages come back as RGB pixels.
 * plugin_open_document follows the environment's choice and returns null when the plug-in is not
 * to be used or cannot be. Pixel buffers go back through vpr_free, and PluginDocument closes the
 * document handle.
 */
#include "vellith-pdf/render/plugin.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/ascii.h"
#include "base/env.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/render/page_record.h"

namespace vellith::pdf::render {

namespace {

// Reads a message from a 1024-byte buffer lent to the plug-in; strnlen stops at the buffer's end
// when the text has no closing NUL. The buffers start zeroed, so a call that wrote nothing gives
// an empty message.
std::string buffer_text(const char* buf) { return utf8_lossy(std::string_view(buf, strnlen(buf, 1024))); }

// A library that is loaded and run comes from a path given on purpose, never from the working
// folder or the loader's search path: a relative value is made absolute before dlopen sees it.
std::string absolute_text(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a.string();
}

// The plug-in's message goes to the log: a password it repeats is blanked out first.
std::string without_password(std::string text, const std::optional<std::string>& password) {
  if (!password || password->empty()) return text;
  // The search goes on behind the three stars just written; otherwise a password of * would match
  // its own replacement forever. With that password, a*b becomes a***b and the loop ends.
  for (size_t at = text.find(*password); at != std::string::npos; at = text.find(*password, at + 3))
    text.replace(at, password->size(), "***");
  return text;
}

}  // namespace

std::expected<std::string, std::string> render_plugin_path() {
  // Returned without testing that it exists, so a wrong path shows up as a load error and not as a
  // quiet switch to another copy.
  if (auto v = base::env_nonempty("VELLITH_PARSE_RENDER_LIB")) return absolute_text(*v);
  if (auto m = base::env_nonempty("VELLITH_MODELS_DIR")) {
    auto p = std::filesystem::path(absolute_text(*m)) / ".vellith-parse/lib";
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p.string();
  }
  if (auto p = vellith::models_dir_path_installed(".vellith-parse/lib")) return *p;
  return std::unexpected(std::string(
      "VELLITH_PARSE_RENDER_LIB is not set and no .vellith-parse/lib was found under VELLITH_MODELS_DIR or beside "
      "the program"));
}

RendererChoice renderer_choice() {
  auto v = base::env_nonempty("VELLITH_RENDERER");
  if (!v) return RendererChoice::Auto;
  std::string s = *v;
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  s = base::ascii_lower(s);
  if (s == "auto") return RendererChoice::Auto;
  if (s == "inhouse") return RendererChoice::Inhouse;
  // Trimming and lowering come first, so " VParse " matches too. Only this choice makes
  // plugin_open_document load a library.
  if (s == "vellith-parse" || s == "vellith_parse" || s == "vparse") return RendererChoice::VellithParse;
  if (s == "pdfium") {
    static std::once_flag once;
    std::call_once(once, [] {
      std::fprintf(stderr,
                   "vellith-pdf: VELLITH_RENDERER=pdfium was asked for, but pdfium support is not part of this build; "
                   "using the inhouse renderer\n");
    });
    return RendererChoice::Auto;
  }
  std::fprintf(stderr,
               "vellith-pdf: unknown VELLITH_RENDERER=%s (auto | vellith-parse | inhouse | pdfium); using auto\n",
               s.c_str());
  return RendererChoice::Auto;
}

std::expected<std::shared_ptr<const RenderPlugin>, std::string> load_render_plugin_at(const std::string& path_in) {
  std::string path = path_in;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) path = (std::filesystem::path(path) / kPluginFileName).string();
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load and
  // not a later render. RTLD_LOCAL keeps its symbols from resolving those of libraries loaded
  // afterwards.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::unexpected(fmt::format("cannot load {}: {}", path, dlerror()));
  // The message is built before this is called, so dlerror's text is already copied when dlclose
  // could replace it.
  auto fail = [&](std::string e) -> std::expected<std::shared_ptr<const RenderPlugin>, std::string> {
    dlclose(h);
    return std::unexpected(std::move(e));
  };
  auto sym = [&](const char* name) -> void* {
    dlerror();
    return dlsym(h, name);
  };
  // Called before the rest: the casts below assume the signatures of one ABI, and a library with
  // another number is turned away before they are used.
  auto abi = reinterpret_cast<int32_t (*)()>(sym("vpr_abi_version"));
  if (!abi) return fail(fmt::format("{}: {}", path, dlerror()));
  if (int32_t v = abi(); v != kPluginAbi)
    return fail(fmt::format(
        "{}: shim ABI {}, this build expects {} — rebuild it with scripts/install/build_vellith_parse_render.sh", path,
        v, kPluginAbi));
  auto version = reinterpret_cast<const char* (*)()>(sym("vpr_vellith_parse_version"));
  if (!version) return fail(fmt::format("{}: {}", path, dlerror()));
  auto p = std::make_shared<RenderPlugin>();
  p->handle = h;
  p->path = path;
  if (const char* v = version()) p->version = v;
  auto init = reinterpret_cast<int32_t (*)(const char*, char*, int32_t)>(sym("vpr_init"));
  if (!init) return fail(fmt::format("{}: {}", path, dlerror()));
  std::optional<std::string> res = base::env_nonempty("VELLITH_PARSE_RESOURCES");
  if (!res) {
    // Two levels up from the library file: /opt/x/lib/vparse_render.so leads to
    // /opt/x/pdf_resources. If that is no folder, vpr_init gets a null pointer.
    auto candidate = std::filesystem::path(path).parent_path().parent_path() / "pdf_resources";
    if (std::filesystem::is_directory(candidate, ec)) res = candidate.string();
  }
  if (res && res->find('\0') != std::string::npos) res = std::string();
  char err[1024] = {};
  if (init(res ? res->c_str() : nullptr, err, 1024) != 0) return fail("vpr_init: " + buffer_text(err));
  // Pairs each name with the member that receives it. All six must be found, so plugin_open_with
  // and plugin_render_page call through the pointers without a null test.
  struct Entry {
    const char* name;
    void** slot;
  } entries[] = {{"vpr_open", reinterpret_cast<void**>(&p->vpr_open)},
                 {"vpr_page_count", reinterpret_cast<void**>(&p->vpr_page_count)},
                 {"vpr_render", reinterpret_cast<void**>(&p->vpr_render)},
                 {"vpr_release_page", reinterpret_cast<void**>(&p->vpr_release_page)},
                 {"vpr_free", reinterpret_cast<void**>(&p->vpr_free)},
                 {"vpr_close", reinterpret_cast<void**>(&p->vpr_close)}};
  for (auto& e : entries) {
    *e.slot = sym(e.name);
    if (!*e.slot) return fail(fmt::format("{}: {}", path, dlerror()));
  }
  // The library stays loaded for the rest of the process.
  return std::shared_ptr<const RenderPlugin>(std::move(p));
}

std::expected<std::shared_ptr<const RenderPlugin>, std::string> load_render_plugin() {
  auto path = render_plugin_path();
  if (!path) return std::unexpected(path.error());
  return load_render_plugin_at(*path);
}

PluginDocument::~PluginDocument() {
  // The plugin member outlives this body, so the entry table is still there for the close. Share a
  // document by pointer and do not copy it: each copy would close the same handle.
  if (plugin && handle) plugin->vpr_close(handle);
}

std::shared_ptr<PluginDocument> plugin_open_with(std::shared_ptr<const RenderPlugin> plugin, const std::string& bytes,
                                                 const std::optional<std::string>& password, std::string* error) {
  if (!plugin) return nullptr;
  // c_str would end at the NUL and hand over a shorter password than the one given.
  if (password && password->find('\0') != std::string::npos) {
    if (error) *error = "password contains a NUL byte";
    return nullptr;
  }
  char err[1024] = {};
  // The length goes along because PDF data may contain NUL bytes. A missing password is passed as
  // null, an empty one as an empty string.
  void* h = plugin->vpr_open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             password ? password->c_str() : nullptr, err, 1024);
  if (!h) {
    if (error) *error = without_password(buffer_text(err), password);
    return nullptr;
  }
  auto doc = std::make_shared<PluginDocument>();
  doc->plugin = std::move(plugin);
  doc->handle = h;
  return doc;
}

std::shared_ptr<PluginDocument> plugin_open_document(const std::string& bytes,
                                                     const std::optional<std::string>& password) {
  static std::shared_ptr<const RenderPlugin> plugin;
  static std::once_flag once;
  // The outcome of the first call holds for the process, a failure included: plugin stays null,
  // the reason is printed once, and later calls return null without another try.
  std::call_once(once, [] {
    if (renderer_choice() != RendererChoice::VellithParse) return;
    auto p = load_render_plugin();
    if (!p) {
      std::fprintf(stderr,
                   "vellith-pdf: VELLITH_RENDERER=vellith-parse but the renderer plugin is unavailable (%s); rendering "
                   "with the inhouse renderer\n",
                   p.error().c_str());
      return;
    }
    plugin = *p;
  });
  if (!plugin) return nullptr;
  std::string err;
  auto doc = plugin_open_with(plugin, bytes, password, &err);
  if (!doc)
    std::fprintf(stderr,
                 "vellith-pdf: vellith-parse could not open the document (%s); rendering with the inhouse renderer\n",
                 err.c_str());
  return doc;
}

int32_t plugin_page_count(const PluginDocument& doc) { return std::max(0, doc.plugin->vpr_page_count(doc.handle)); }

std::expected<PageImage, std::string> plugin_render_page(const PluginDocument& doc, uint32_t page_index, double scale,
                                                         double factor) {
  char err[1024] = {};
  uint8_t* px = nullptr;
  int32_t w = 0, h = 0;
  int32_t rc = doc.plugin->vpr_render(doc.handle, page_index, scale, factor, &px, &w, &h, err, 1024);
  // Success needs code 0, positive sizes and a buffer together. A buffer that came with a failure
  // is freed all the same.
  if (rc != 0 || w <= 0 || h <= 0 || !px) {
    if (px) doc.plugin->vpr_free(px, 0);
    return std::unexpected(buffer_text(err));
  }
  // The sizes are the plug-in's word: held to the renderer's own per-side cap before any pixel is
  // read, and multiplied in 64 bits.
  const uint32_t cap = max_render_pixels();
  if (static_cast<uint32_t>(w) > cap || static_cast<uint32_t>(h) > cap) {
    doc.plugin->vpr_free(px, 0);
    return std::unexpected(fmt::format(
        "vellith-parse page of {}x{} px exceeds the {}px per-side cap (VELLITH_MAX_RENDER_PIXELS)", w, h, cap));
  }
  PageImage img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  img.rgb.resize(n * 3);
  // The source is read as 4 bytes per pixel with no gap between rows; the first 3 are kept and the
  // fourth is dropped. Pixel 2 goes from bytes 8 to 10 of px to bytes 6 to 8 of rgb.
  for (uint64_t i = 0; i < n; ++i) std::memcpy(&img.rgb[i * 3], px + i * 4, 3);
  doc.plugin->vpr_free(px, 0);
  if (img.rgb.size() != n * 3) return std::unexpected(std::string("vellith-parse canvas size mismatch"));
  return img;
}

}  // namespace vellith::pdf::render
