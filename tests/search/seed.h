// A small library in English and Chinese, written through the store's own writers.
#pragma once

#include <string>

namespace zelto::search::testing {

// Two papers, a book, an annotation, a viewpoint and a clip; see seed.cpp for their texts.
void seed_library(const std::string& db_path);

}  // namespace zelto::search::testing
