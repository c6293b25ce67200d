// The optional outside renderer plug-in (vellith-parse): chosen with VELLITH_RENDERER, found at
// VELLITH_PARSE_RENDER_LIB or an installed .vellith-parse/lib, checked for its ABI and six entry points.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vellith-pdf/render/render.h"

namespace vellith::pdf::render {

enum class RendererChoice { Auto, VellithParse, Inhouse };
RendererChoice renderer_choice();

inline constexpr const char* kPluginFileName = "vparse_render.so";
inline constexpr int32_t kPluginAbi = 2;

struct RenderPlugin {
  void* handle = nullptr;
  std::string version, path;
  void* (*vpr_open)(const uint8_t*, uint64_t, const char*, char*, int32_t) = nullptr;
  int32_t (*vpr_page_count)(void*) = nullptr;
  int32_t (*vpr_render)(void*, uint32_t, double, double, uint8_t**, int32_t*, int32_t*, char*, int32_t) = nullptr;
  void (*vpr_release_page)(void*, uint32_t) = nullptr;
  void (*vpr_free)(uint8_t*, int32_t) = nullptr;
  void (*vpr_close)(void*) = nullptr;
};

// Loads and checks the plug-in at `path` (a file, or a folder holding kPluginFileName).
std::expected<std::shared_ptr<const RenderPlugin>, std::string> load_render_plugin_at(const std::string& path);
// Where the plug-in is looked for: VELLITH_PARSE_RENDER_LIB (made absolute), else .vellith-parse/lib
// under VELLITH_MODELS_DIR or beside the program; never the working folder or the loader's search.
std::expected<std::string, std::string> render_plugin_path();
std::expected<std::shared_ptr<const RenderPlugin>, std::string> load_render_plugin();

// An open plug-in document; closed with vpr_close when the last holder lets go.
struct PluginDocument {
  std::shared_ptr<const RenderPlugin> plugin;
  void* handle = nullptr;
  ~PluginDocument();
};
// The process-wide plug-in (loaded once, on first use, only when the choice is vellith-parse)
// opens the bytes; none without a plug-in or when it cannot open them.
std::shared_ptr<PluginDocument> plugin_open_document(const std::string& bytes,
                                                     const std::optional<std::string>& password);
std::shared_ptr<PluginDocument> plugin_open_with(std::shared_ptr<const RenderPlugin> plugin, const std::string& bytes,
                                                 const std::optional<std::string>& password,
                                                 std::string* error = nullptr);
int32_t plugin_page_count(const PluginDocument& doc);
std::expected<PageImage, std::string> plugin_render_page(const PluginDocument& doc, uint32_t page_index, double scale,
                                                         double factor);

}  // namespace vellith::pdf::render
