/*
 * Combines environment variables with a caller's ConvertOptions into the limits the readers work
 * with. The MediaWiki limits are fixed when the default options are built, while the image limits
 * are worked out on each request from the options and the environment together. The options record
 * passed in is not changed by either.
 */
#include "vellith/options.h"

#include "vellith/env.h"

namespace vellith {

namespace {
// An unset variable and a value of 0 both give the fallback, so the environment cannot set one of
// these limits to zero.
uint64_t env_nonzero(const char* name, uint64_t fallback) {
  auto v = base::env_u64(name);
  return v && *v != 0 ? *v : fallback;
}
}  // namespace

ConvertOptions default_convert_options() {
  ConvertOptions o;
  MediawikiLimits& m = o.mediawiki_limits;
  m.total_bytes = env_nonzero("VELLITH_MEDIAWIKI_MAX_TOTAL_BYTES", m.total_bytes);
  m.file_bytes = env_nonzero("VELLITH_MEDIAWIKI_MAX_FILE_BYTES", m.file_bytes);
  m.page_chars = env_nonzero("VELLITH_MEDIAWIKI_MAX_PAGE_CHARS", m.page_chars);
  m.total_tokenizer_work = env_nonzero("VELLITH_MEDIAWIKI_MAX_TOTAL_TOKENIZER_WORK", m.total_tokenizer_work);
  m.inline_reference_bytes = env_nonzero("VELLITH_MEDIAWIKI_MAX_INLINE_REFERENCE_BYTES", m.inline_reference_bytes);
  return o;
}

ConvertOptions add_progress_callback(ConvertOptions options, ProgressCallback callback) {
  options.progress_callbacks.push_back(std::move(callback));
  return options;
}

ImageLimits image_limits(const ConvertOptions& o) {
  // The variables are read on every call, also when the option wins.
  auto env_max_images = base::env_u64("VELLITH_MAX_IMAGES");
  auto env_total_mb = base::env_u64("VELLITH_MAX_IMAGE_TOTAL_MB");
  auto env_max_bytes = base::env_u64("VELLITH_MAX_IMAGE_BYTES");
  auto env_min_bytes = base::env_u64("VELLITH_MIN_IMAGE_BYTES");
  ImageLimits l;
  l.max_images = o.max_images ? o.max_images : env_max_images;
  auto mb = o.max_image_total_mb ? o.max_image_total_mb : env_total_mb;
  // The shift by 20 turns megabytes into bytes: 5 gives 5,242,880. From 2^44 on it would push bits
  // out of the 64, so the total stays at UINT64_MAX.
  if (mb) l.max_image_total = *mb >= (uint64_t{1} << 44) ? UINT64_MAX : *mb << 20;
  if (o.max_image_bytes)
    l.max_image_bytes = *o.max_image_bytes;
  else if (env_max_bytes && *env_max_bytes != 0)
    l.max_image_bytes = *env_max_bytes;
  l.min_image_bytes = o.min_image_bytes ? *o.min_image_bytes : env_min_bytes.value_or(0);
  l.warned = o.image_warned;
  l.image_sources = o.image_sources;
  l.image_source_list = o.image_source_list;
  return l;
}

NotebookImageLimits notebook_image_limits(const ConvertOptions& o) {
  return {image_limits(o), o.reader_switches.markdown, o.reader_switches.notebook};
}

}  // namespace vellith
