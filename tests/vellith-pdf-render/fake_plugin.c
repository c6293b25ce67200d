/* A small renderer plug-in for the tests: every page is a 10 x 5 point block of one colour. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifndef FAKE_ABI
#define FAKE_ABI 2
#endif

static void put(char* buf, int32_t len, const char* msg) {
  if (buf && len > 0) {
    strncpy(buf, msg, (size_t)len - 1);
    buf[len - 1] = 0;
  }
}

int32_t vpr_abi_version(void) { return FAKE_ABI; }
const char* vpr_vellith_parse_version(void) { return "test-1.0"; }
int32_t vpr_init(const char* resources, char* err, int32_t len) {
  (void)resources, (void)err, (void)len;
  return 0;
}
void* vpr_open(const uint8_t* bytes, uint64_t n, const char* password, char* err, int32_t len) {
  if (n < 4 || memcmp(bytes, "%PDF", 4) != 0) {
    put(err, len, "not a PDF");
    return NULL;
  }
  /* A plug-in that repeats the password in its message. */
  if (password && n >= 9 && memcmp(bytes, "%PDF-echo", 9) == 0) {
    char msg[256] = "wrong password: ";
    strncat(msg, password, 200);
    put(err, len, msg);
    return NULL;
  }
  return malloc(1);
}
int32_t vpr_page_count(void* doc) { return doc ? 3 : -5; }
int32_t vpr_render(void* doc, uint32_t page, double scale, double factor, uint8_t** out, int32_t* w, int32_t* h, char* err,
                   int32_t len) {
  (void)doc, (void)factor;
  if (page >= 3) {
    put(err, len, "no such page");
    return 1;
  }
  /* Page 2 at a large scale claims a canvas far beyond what it hands over. */
  if (page == 2 && scale >= 1000) {
    *w = 60000, *h = 60000;
    *out = malloc(4);
    return 0;
  }
  *w = (int32_t)(10 * scale);
  *h = (int32_t)(5 * scale);
  uint8_t* px = malloc((size_t)(*w) * (*h) * 4);
  for (int32_t i = 0; i < (*w) * (*h); ++i) px[i * 4] = 10, px[i * 4 + 1] = 20, px[i * 4 + 2] = 30, px[i * 4 + 3] = 99;
  *out = px;
  return 0;
}
/* Read by the tests through dlsym: how often a page was given back. */
int32_t fake_release_count = 0;
void vpr_release_page(void* doc, uint32_t page) {
  (void)doc, (void)page;
  ++fake_release_count;
}
void vpr_free(uint8_t* px, int32_t n) {
  (void)n;
  free(px);
}
void vpr_close(void* doc) { free(doc); }
