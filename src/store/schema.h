// The fixed schema text of the store and its column migrations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::store {

struct ColumnMigration {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

// 64 "IF NOT EXISTS" statements: 40 tables and 24 indexes, separated by ";".
const std::string& schema_batch();
// The 49 columns that tables made by older releases lack, in the order they are added.
const std::vector<ColumnMigration>& column_migrations();

}  // namespace zelto::store
