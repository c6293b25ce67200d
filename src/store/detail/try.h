// Early return of a failed store step: `TRY(expr)` returns the error of an expected-like value.
#pragma once

#define ZELTO_STORE_TRY(expr)                    \
  do {                                           \
    auto _r = (expr);                            \
    if (!_r) return std::unexpected(_r.error()); \
  } while (0)
