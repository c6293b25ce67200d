// The resolver behind the stubs of lazy_stubs.py: opens a library on the first call of any of
// its functions and fills that function's slot. A library that cannot be opened, or lacks a
// function the program was linked against, ends the program with the loader's own words, as
// the loader would have at start-up.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

struct zelto_lazy_table {
  const char* soname;
  void* handle;
  const char* const* names;
  void** slots;
  unsigned long count;
};

static pthread_mutex_t zelto_lazy_lock = PTHREAD_MUTEX_INITIALIZER;

static void zelto_lazy_fail(const char* what, const char* name) {
  const char* why = dlerror();
  fprintf(stderr, "%s %s: %s\n", what, name, why ? why : "unknown error");
  abort();
}

void* zelto_lazy_bind(struct zelto_lazy_table* t, unsigned long index) {
  pthread_mutex_lock(&zelto_lazy_lock);
  if (!t->handle) {
    // RTLD_GLOBAL as if the library had been linked: modules it loads later see its symbols.
    t->handle = dlopen(t->soname, RTLD_NOW | RTLD_GLOBAL);
    if (!t->handle) zelto_lazy_fail("cannot load", t->soname);
  }
  void* fn = index < t->count ? dlsym(t->handle, t->names[index]) : NULL;
  if (!fn) zelto_lazy_fail("cannot bind", index < t->count ? t->names[index] : t->soname);
  __atomic_store_n(&t->slots[index], fn, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&zelto_lazy_lock);
  return fn;
}
