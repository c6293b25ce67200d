// The fixed schema text of the store and its column migrations.
#pragma once

#include <array>
#include <string_view>

namespace zelto::store {

struct ColumnMigration {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

// 64 "IF NOT EXISTS" statements: 40 tables and 24 indexes, separated by ";".
extern const char* const kSchemaBatch;
// Columns that tables made by older releases lack, in the order they are added.
extern const std::array<ColumnMigration, 49> kColumnMigrations;

}  // namespace zelto::store
