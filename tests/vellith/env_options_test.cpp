/*
 * Pins how environment variables and option fields turn into settings. The first test covers the
 * readers that parse flags, counts, strings and positive numbers; the others cover the defaults
 * built on such variables and the image limits, where a value set in the options beats the
 * variable. EnvGuard sets a variable for one scope, and the tests rely on its effect ending there,
 * so a guard must stay alive across the call it is meant to influence.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "vellith/env.h"
#include "vellith/options.h"

using namespace vellith;
using vtest::EnvGuard;

TEST(EnvReaders, FlagsCountsAndNumbers) {
  const char* v = "VELLITH_TEST_VALUE";
  struct FlagCase {
    const char* value;
    bool on;
  };
  // After trimming and ignoring case, the empty string, "0", "no", "false" and "off" read as off,
  // as does an unset variable. Other text turns the flag on, even "n", "disabled" and "00".
  for (auto c : std::vector<FlagCase>{{nullptr, false},
                                      {"", false},
                                      {"  OFF \t", false},
                                      {"0", false},
                                      {"No", false},
                                      {"false", false},
                                      {"n", true},
                                      {"disabled", true},
                                      {"00", true},
                                      {"1", true}}) {
    EnvGuard g(v, c.value);
    EXPECT_EQ(base::env_flag(v), c.on) << (c.value ? c.value : "(unset)");
  }
  struct CountCase {
    const char* value;
    std::optional<uint64_t> n;
  };
  // Only decimal digits with an optional plus sign count, with blanks allowed around them. The
  // last two rows sit on either side of the limit: 2^64 is rejected rather than wrapped to 0, and
  // 2^64 - 1 is accepted.
  for (auto c : std::vector<CountCase>{{"+42", 42},
                                       {" 7 ", 7},
                                       {"0", 0},
                                       {"-1", std::nullopt},
                                       {"1e3", std::nullopt},
                                       {"0x10", std::nullopt},
                                       {"1 2", std::nullopt},
                                       {"+", std::nullopt},
                                       {"18446744073709551616", std::nullopt},
                                       {"18446744073709551615", UINT64_MAX}}) {
    EnvGuard g(v, c.value);
    EXPECT_EQ(base::env_u64(v), c.n) << c.value;
  }
  {
    // The padding is U+00A0 and U+3000 as well as plain spaces, so trimming must know Unicode
    // white space.
    EnvGuard g(v, "\xC2\xA0 spaced \xE3\x80\x80");
    EXPECT_EQ(base::env_string(v).value(), "spaced");
  }
  {
    EnvGuard g(v, "0.5");
    testing::internal::CaptureStderr();
    // 0.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(env_positive_f32(v).value(), 0.5f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  for (const char* bad : {"0", "-2", "inf", "word"}) {
    EnvGuard g(v, bad);
    testing::internal::CaptureStderr();
    // Two calls on purpose: the warning comes out each time, so the captured text must be the same
    // line twice.
    EXPECT_FALSE(env_positive_f32(v));
    EXPECT_FALSE(env_positive_f32(v));
    std::string line = std::string("vellith-pdf: VELLITH_TEST_VALUE=") + bad + " is not a positive number; ignored\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  }
}

TEST(ConvertOptionsDefaults, FieldsAndMediawikiLimits) {
  ConvertOptions o = default_convert_options();
  EXPECT_TRUE(o.keep_picture_images);
  // Exact numbers matter, since 2 and 255 would both pass a bare truth check.
  EXPECT_EQ(o.text_layer_only, 0);
  EXPECT_EQ(o.keep_typography, 2);
  EXPECT_EQ(o.textline_orientation, 2);
  EXPECT_EQ(o.report_pdf_repairs, 2);
  EXPECT_EQ(o.track_changes, 255);
  ASSERT_TRUE(o.registered_backends);
  EXPECT_TRUE(o.registered_backends->empty());
  // 4 * 1024 * 1024.
  EXPECT_EQ(o.mediawiki_limits.page_chars, 4'194'304u);
  {
    // Zero and unreadable text both leave the default in place. The variable is read again on each
    // call to default_convert_options(), which is why a guard set this late still counts.
    EnvGuard g("VELLITH_MEDIAWIKI_MAX_PAGE_CHARS", "0");
    EXPECT_EQ(default_convert_options().mediawiki_limits.page_chars, 4'194'304u);
  }
  {
    EnvGuard g("VELLITH_MEDIAWIKI_MAX_PAGE_CHARS", "lots");
    EXPECT_EQ(default_convert_options().mediawiki_limits.page_chars, 4'194'304u);
  }
  {
    EnvGuard g("VELLITH_MEDIAWIKI_MAX_FILE_BYTES", "1024");
    EXPECT_EQ(default_convert_options().mediawiki_limits.file_bytes, 1024u);
  }
  // Copies of the options share one registered-backend list.
  ConvertOptions copy = o;
  copy.registered_backends->push_back(RegisteredBackend{});
  EXPECT_EQ(o.registered_backends->size(), 1u);
}

TEST(ConvertOptionsDefaults, ProgressCallbacksKeepTheirOrder) {
  auto a = make_progress_callback([](const ProgressUpdate&) {});
  auto b = make_progress_callback([](const ProgressUpdate&) {});
  // The inner call runs first, so a takes index 0. Both callbacks do nothing, so only comparing
  // them with a and b can show their order.
  ConvertOptions o = add_progress_callback(add_progress_callback(default_convert_options(), a), b);
  ASSERT_EQ(o.progress_callbacks.size(), 2u);
  EXPECT_EQ(o.progress_callbacks[0], a);
  EXPECT_EQ(o.progress_callbacks[1], b);
}

TEST(ImageLimitsOfAConversion, OptionsWinOverVariables) {
  // Clears all four variables first, so settings in the shell that runs the tests can't change the
  // results.
  EnvGuard a("VELLITH_MAX_IMAGES", nullptr), b("VELLITH_MAX_IMAGE_TOTAL_MB", nullptr),
      c("VELLITH_MAX_IMAGE_BYTES", nullptr), d("VELLITH_MIN_IMAGE_BYTES", nullptr);
  ConvertOptions o = default_convert_options();
  ImageLimits l = image_limits(o);
  // With nothing set, the count and the total have no limit, whereas the size of a single image is
  // still capped at 32 * 1024 * 1024 bytes.
  EXPECT_FALSE(l.max_images);
  EXPECT_FALSE(l.max_image_total);
  EXPECT_EQ(l.max_image_bytes, 33'554'432u);
  EXPECT_EQ(l.min_image_bytes, 0u);
  {
    // Zero in this variable falls back to the default, but zero in the option is kept as a real
    // limit of 0 bytes.
    EnvGuard e("VELLITH_MAX_IMAGE_BYTES", "0");
    EXPECT_EQ(image_limits(o).max_image_bytes, 33'554'432u);
    o.max_image_bytes = 0;
    EXPECT_EQ(image_limits(o).max_image_bytes, 0u);
  }
  // 2^44 MB times 2^20 is 2^64, one more than fits. The result must stick at UINT64_MAX, because
  // wrapping would turn a huge allowance into 0.
  o.max_image_total_mb = uint64_t{1} << 44;
  EXPECT_EQ(image_limits(o).max_image_total, UINT64_MAX);
  o.max_image_total_mb = 1;
  EXPECT_EQ(image_limits(o).max_image_total, 1'048'576u);
  {
    // Unlike the byte limit above, zero here is a real limit and differs from unset.
    EnvGuard e("VELLITH_MAX_IMAGES", "0");
    EXPECT_EQ(image_limits(default_convert_options()).max_images, 0u);
  }
}
