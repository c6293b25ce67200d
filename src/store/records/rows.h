// What the store does with a record kind's field table (fields.h): its column list, row mapper,
// binds, insert statements, CREATE TABLE and column migrations. Instantiated for the seven
// stored kinds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/records/types.h"
#include "store/schema.h"

namespace zelto::store {

template <class R>
std::string_view record_table();
// The columns in query order: every SELECT that feeds the row mapper uses this list.
template <class R>
const std::string& record_columns();
// One result row, read by position, into one record; the first failing column ends it.
template <class R>
Result<R> map_row(const Statement& row);
// Binds every column as ?1, ?2, … in query order.
template <class R>
Status bind_record(Statement& st, const R& record);
// "<verb> INTO <table> (<columns>) VALUES (?1, …)", `verb` being "INSERT" or "INSERT OR REPLACE".
template <class R>
const std::string& insert_sql(std::string_view verb = "INSERT");
// The insert, with every column but `id` overwritten when the id exists.
template <class R>
const std::string& upsert_sql();
// "CREATE TABLE IF NOT EXISTS <table> (…)" with the columns the schema batch declares.
template <class R>
std::string create_table_sql();
// The kind's column migrations: with `only_migrated` false those of columns the batch also
// declares, with it true those of columns that only a migration adds.
template <class R>
void append_column_migrations(std::vector<ColumnMigration>& out, bool only_migrated);

}  // namespace zelto::store
