/*
 * Builds the pipeline's settings from environment variables and defaults, and changes them
 * afterwards through setters. The parsers turn text into an enum value or nothing, and the
 * environment readers put a default in place of nothing. Model lanes keep their own copies of many
 * settings, so the setters for those write both the pipeline and its lanes. A change that a built
 * OCR engine depends on also drops that engine and clears `ocr_tried`, so that the lane can set
 * one up again.
 */
#include "vellith-pdf/pipeline/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <sched.h>

#include "base/ascii.h"
#include "vellith-onnx/providers.h"
#include "vellith/env.h"

namespace vellith::pdf::pipeline {

namespace {
std::string lower_trim(std::string_view s) { return base::ascii_lower(vellith::trim_unicode_space(s)); }

// Zero, negative, infinite and NaN values all become none, so callers can treat them as not given.
std::optional<float> positive(std::optional<float> v) {
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

// The switches are read from the pipeline, so a setter must store its new value before calling
// this. Engines already built stay in place.
void refresh_lanes(PdfPipeline& p) {
  auto refresh = [&](PageModels* m) {
    if (!m) return;
    m->ocr.ocr_every_page = ocr_every_page(p);
    m->ocr.broken_text_layer_ocr = p.broken_text_layer_ocr;
    m->ocr.picture_text_ocr = p.picture_text_ocr;
    m->ocr.ocr_scale = p.ocr_scale;
    m->ocr.textline_orientation = p.textline_orientation;
  };
  refresh(p.model_set.get());
  for (auto& m : p.extra_model_sets) refresh(m.get());
}

template <class F>
void each_lane(PdfPipeline& p, F f) {
  if (p.model_set) f(*p.model_set);
  for (auto& m : p.extra_model_sets) f(*m);
}
}  // namespace

std::optional<OcrEngineWord> parse_ocr_engine(std::string_view text) {
  std::string w = lower_trim(text);
  for (const char* s : {"onnx", "ppocr", "pp-ocr", "pp_ocr", "default", "rapidocr"})
    if (w == s) return OcrEngineWord::Ppocr;
  for (const char* s : {"tesseract", "tesserocr", "tesseract_cli", "tesseract-cli"})
    if (w == s) return OcrEngineWord::Tesseract;
  return std::nullopt;
}

std::optional<OcrLang> parse_ocr_lang(std::string_view text) {
  std::string w = lower_trim(text);
  if (w.starts_with("iso:")) w = lower_trim(std::string_view(w).substr(4));
  // Just the part before the first separator counts: "zh-hans" becomes "zh" and "en_us" becomes
  // "en". Without a separator the search gives npos and the whole word is kept.
  w = w.substr(0, w.find_first_of("-_"));
  for (const char* s : {"en", "eng", "english"})
    if (w == s) return OcrLang::En;
  for (const char* s : {"ch", "zh", "zho", "chi", "cmn", "chinese"})
    if (w == s) return OcrLang::Ch;
  return std::nullopt;
}

std::optional<OcrMode> parse_ocr_mode(std::string_view text) {
  std::string w = lower_trim(text);
  if (w == "default") return OcrMode::Default;
  if (w == "full_page") return OcrMode::FullPage;
  if (w == "layout_regions") return OcrMode::LayoutRegions;
  if (w == "pdf_aware_layout_regions") return OcrMode::PdfAwareLayoutRegions;
  return std::nullopt;
}

OcrEngineWord ocr_engine_from_env() {
  auto v = env_string("VELLITH_OCR_ENGINE");
  if (!v) return OcrEngineWord::Ppocr;
  if (auto e = parse_ocr_engine(*v)) return *e;
  std::fputs(fmt::format("vellith-pdf: VELLITH_OCR_ENGINE={} is not ppocr|tesseract; using ppocr\n", *v).c_str(),
             stderr);
  return OcrEngineWord::Ppocr;
}

OcrLang ocr_lang_from_env() {
  auto v = env_string("VELLITH_OCR_LANG");
  if (!v) return OcrLang::En;
  if (auto l = parse_ocr_lang(*v)) return *l;
  // Under Tesseract an unknown language falls back to En without a word. The engine is taken from
  // the environment here, not from a pipeline, and reading it can print a warning of its own.
  if (ocr_engine_from_env() == OcrEngineWord::Ppocr)
    std::fputs(
        fmt::format("vellith-pdf: VELLITH_OCR_LANG={} names no language the en/ch recognizers read (en | ch, or a "
                    "BCP-47 tag for English or Chinese such as en-US, eng, zh, zh-Hans, zh-TW); using en\n",
                    *v)
            .c_str(),
        stderr);
  return OcrLang::En;
}

OcrMode ocr_mode_from_env() {
  auto v = env_string("VELLITH_OCR_MODE");
  if (!v) return OcrMode::Default;
  if (auto m = parse_ocr_mode(*v)) return *m;
  std::fputs(
      fmt::format("vellith-pdf: VELLITH_OCR_MODE={} is not default|full_page|layout_regions|pdf_aware_layout_regions; "
                  "using default\n",
                  *v)
          .c_str(),
      stderr);
  return OcrMode::Default;
}

uint64_t available_processors() {
  cpu_set_t set;
  // The affinity mask counts the processors this thread may run on, which can be fewer than the
  // machine has. If the call fails, the hardware count is used, and a count of 0 (unknown) becomes
  // 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint64_t>(n);
  }
  unsigned h = std::thread::hardware_concurrency();
  return h ? h : 1;
}

// A nonzero worker setting wins as it stands, without the cap of 16; zero counts as unset in all
// three readings. Otherwise CUDA gets one worker, and the CPU case divides the processors by the
// threads per worker: 12 processors with nothing set give 12 / 2 = 6 workers, and 64 give 32,
// capped to 16.
uint64_t default_workers(std::optional<uint64_t> workers_env, bool cuda, std::optional<uint64_t> threads_env,
                         std::optional<uint64_t> intra_env, uint64_t processors) {
  if (workers_env && *workers_env) return *workers_env;
  if (cuda) return 1;
  uint64_t cpus = threads_env && *threads_env ? *threads_env : processors;
  uint64_t intra = intra_env && *intra_env ? *intra_env : (cpus < 2 ? 1 : 2);
  // Integer division would give 0 workers here, as with 4 processors and 8 threads per worker.
  if (intra > cpus) return 1;
  return std::min<uint64_t>(cpus / intra, 16);
}

PdfPipeline pdf_pipeline_from_env() {
  PdfPipeline p;
  auto workers = env_usize("VELLITH_PDF_WORKERS");
  bool cuda = onnx::cuda_in_use();
  p.workers = default_workers(workers, cuda, env_usize("VELLITH_PDF_THREADS"), env_usize("VELLITH_PDF_INTRA"),
                              available_processors());
  auto pm = env_usize("VELLITH_PDF_PARALLEL_MIN");
  p.parallel_min = pm && *pm ? *pm : 4;
  p.ocr_lang = ocr_lang_from_env();
  p.ocr_engine = ocr_engine_from_env();
  p.ocr_mode = ocr_mode_from_env();
  p.ocr_scale = env_positive_f32("VELLITH_OCR_SCALE");
  p.picture_ocr_scale = env_positive_f32("VELLITH_PICTURE_OCR_SCALE");
  p.textline_orientation = env_flag("VELLITH_OCR_TEXTLINE_ORIENTATION");
  p.stages = default_pipeline_stages();
  return p;
}

// A recognised environment word outranks `keep_page_images`; an unknown or missing one leaves the
// choice to that flag. The variable is read again on each call.
PageBitmapMode page_bitmap_mode(const PdfPipeline& p) {
  std::string w;
  if (auto v = env_string("VELLITH_PAGE_BITMAP")) w = lower_trim(*v);
  if (w == "eager") return PageBitmapMode::Eager;
  if (w == "lazy" || w == "ondemand" || w == "on-demand") return PageBitmapMode::Lazy;
  return p.keep_page_images ? PageBitmapMode::Eager : PageBitmapMode::Unset;
}

bool ocr_every_page(const PdfPipeline& p) {
  return p.force_ocr || p.ocr_mode == OcrMode::FullPage || p.ocr_mode == OcrMode::LayoutRegions;
}

void set_ocr_engine(PdfPipeline& p, std::optional<OcrEngineWord> e) {
  auto v = e ? *e : ocr_engine_from_env();
  each_lane(p, [&](PageModels& m) {
    // A lane already on this engine keeps what it has built, so setting the same value again costs
    // no reload.
    if (m.ocr_engine_word == v) return;
    m.ocr_engine_word = v;
    m.ocr_engine.reset();
    m.ocr_tried = false;
  });
  p.ocr_engine = v;
}

void set_ocr_lang(PdfPipeline& p, std::optional<OcrLang> l) {
  auto v = l ? *l : ocr_lang_from_env();
  each_lane(p, [&](PageModels& m) {
    if (m.ocr_lang != v) {
      m.ocr_lang = v;
      m.ocr_engine.reset();
      m.ocr_tried = false;
    }
  });
  p.ocr_lang = v;
}

void set_ocr_mode(PdfPipeline& p, std::optional<OcrMode> m) {
  p.ocr_mode = m ? *m : ocr_mode_from_env();
  // Lanes do not hold the mode itself, just the every-page switch derived from it, which has to be
  // worked out again.
  refresh_lanes(p);
}

void set_ocr_scale(PdfPipeline& p, std::optional<float> s) {
  // An unusable scale counts as no scale and falls back to the environment, which may leave none.
  p.ocr_scale = positive(s) ? s : env_positive_f32("VELLITH_OCR_SCALE");
  refresh_lanes(p);
}

void merge_ocr_note(std::optional<std::string>& into, std::optional<std::string> note) {
  if (!note) return;
  // Notes arriving as "", "a", "b" leave "a": the empty one gives way, and the first reason then
  // stays.
  if (!into || (into->empty() && !note->empty())) into = std::move(note);
}

std::optional<std::string> take_page_models(PdfPipeline& p) {
  std::optional<std::string> note;
  auto take = [&](PageModels* lane) {
    if (!lane) return;
    // The failure is merged before the engine's own note, so within a lane it wins over a later
    // reason. The exchange empties the field as it is read.
    if (lane->ocr_failure) merge_ocr_note(note, *std::exchange(lane->ocr_failure, std::nullopt));
    if (lane->ocr_engine) merge_ocr_note(note, lane->ocr_engine->take_note());
  };
  take(p.model_set.get());
  for (auto& lane : p.extra_model_sets) take(lane.get());
  return note;
}

void set_force_ocr(PdfPipeline& p, bool on) {
  p.force_ocr = on;
  refresh_lanes(p);
}
void set_broken_text_layer_ocr(PdfPipeline& p, bool on) {
  p.broken_text_layer_ocr = on;
  refresh_lanes(p);
}
void set_picture_text_ocr(PdfPipeline& p, bool on) {
  p.picture_text_ocr = on;
  refresh_lanes(p);
}
void set_textline_orientation(PdfPipeline& p, std::optional<bool> on) {
  p.textline_orientation = on ? *on : env_flag("VELLITH_OCR_TEXTLINE_ORIENTATION");
  refresh_lanes(p);
}
void set_tesseract_languages(PdfPipeline& p, std::optional<std::string> langs) {
  each_lane(p, [&](PageModels& m) {
    if (m.tesseract_languages == langs) return;
    m.tesseract_languages = langs;
    // The languages are stored in the lane even under the other engine, ready for a later switch,
    // but just a Tesseract engine has to be rebuilt for them.
    if (m.ocr_engine_word != OcrEngineWord::Tesseract) return;
    m.ocr_engine.reset();
    m.ocr_tried = false;
  });
  // Moved last, because the lanes above compare with and copy from `langs`. None clears the
  // setting; there is no fallback to the environment here.
  p.tesseract_languages = std::move(langs);
}
void set_page_image_options(PdfPipeline& p, std::optional<float> scale, bool keep, bool embedded) {
  p.page_image_scale = positive(scale);
  p.keep_page_images = keep;
  p.embedded_images = embedded;
  each_lane(p, [&](PageModels& m) {
    // Lanes take the filtered scale from the pipeline, so it must be stored first.
    m.page_image_scale = p.page_image_scale;
    m.keep_page_images = keep;
  });
}
void set_heading_options(PdfPipeline& p, HeadingOptions h) { p.heading_options = std::move(h); }
void set_progress_hook(PdfPipeline& p, std::shared_ptr<ProgressHook> hook) { p.progress_hook = std::move(hook); }

}  // namespace vellith::pdf::pipeline
