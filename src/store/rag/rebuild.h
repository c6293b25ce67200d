// The full-text tables that mirror the library's own rows. Every write keeps the rows of the
// records it changed, in the write's own transaction, so the index is always what a full
// rebuild would make; the full rebuild stays available on its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/db.h"

namespace zelto::store {

// The library tables that have a full-text table of their own.
enum class IndexedKind { Viewpoint, Annotation, Clip, Paper, Book };

// Writes the index row of one record from its stored row (the index row takes the record's
// row id, so a rewrite replaces it). Call after the record's write, on the same transaction.
Status index_record(Connection& db, IndexedKind kind, std::string_view id);
// Refills one kind's table from its whole source table, after a replace of that table.
Status reindex_kind(Connection& db, IndexedKind kind);
// Empties and refills every full-text table from the library and workspace rows, in one
// transaction (the caller's when it has one), so readers never see a half-made index and a
// crash leaves the previous one. Embeddings and the index metadata are left to the search
// subsystem's full rebuild.
Status rebuild_search_index(Connection& db);

// Every write that changes an indexed record adds one to this counter in rag_index_meta, in the
// write's own transaction. The search index notes the value it was built from, so telling a
// stale index costs one row read instead of counting every source table.
inline constexpr std::string_view kLibraryRevisionKey = "library_revision";
Status bump_library_revision(Connection& db);
// 0 when no write has counted yet.
Result<std::uint64_t> library_revision(Connection& db);

// What runs after a library write has committed: the search index's refresh, which the store
// cannot call itself (search builds on the store). The program installs it once at start; unset,
// writes run alone. Its error becomes the write's answer, though the write stays.
using LibraryWriteHook = Status (*)(Connection& db);
void set_library_write_hook(LibraryWriteHook hook);
Status after_library_write(Connection& db);

}  // namespace zelto::store
