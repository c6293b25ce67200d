// Where the library database lives and how one operation opens, uses and closes it.
// There is no shared connection: each operation opens its own and closes it on return.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zelto::store {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline constexpr std::string_view kNoRows = "Query returned no rows";

// The data folder (base::data_dir): APPDATA, else XDG_DATA_HOME, else HOME/.local/share, joined
// with "Zeltoria"; an empty or relative variable is ignored. Nothing is created.
Result<std::string> app_data_dir();
// The caller's path with a leading "~/" expanded, else <data folder>/local/knowledge.sqlite.
Result<std::string> resolve_db_path(const std::optional<std::string>& db_path);

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  // Runs one or more statements; the first failure stops and is returned.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  bool in_transaction() const;
  std::string last_error() const;

 private:
  sqlite3* db_ = nullptr;
};

// A row of a stepped statement, read by position.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  ~Statement();

  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, std::int64_t value);
  Status bind(int index, double value);
  Status bind_null(int index);
  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to completion, ignoring rows.
  Status run();
  // Makes the statement ready for the next set of bindings.
  void reset();

  sqlite3_stmt* raw() const { return st_; }
  int column_type(int i) const;
  std::int64_t column_int(int i) const;
  double column_double(int i) const;
  std::string column_text(int i) const;
  std::string column_name(int i) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// The schema version this code writes into the file's `user_version`. The schema batch and
// the column migrations run only on a file whose version is older.
// 1: the batch and the column migrations. 2: index rows keyed by their source rows' ids, so
// the upgrade rebuilds the full-text tables once.
inline constexpr int kSchemaVersion = 2;

// What an operation does with the library. A read never creates anything: on a missing file
// it sees an empty library. A write creates the file (0600) and its missing folders (0700).
enum class Access { Read, Write };

// Refuses what SQLite would not open as a plain file at that path ("", ":memory:", "file:"
// URIs, NUL bytes) and paths with ".." segments, before anything is created.
Status check_db_path(std::string_view path);

// A plain connection: read-write, creating the file, no mutex, extended codes, 5000-ms busy
// timeout, no schema. For tools and tests that prepare files by hand.
Result<Connection> open_connection(const std::string& path);
// Brings the file to the current schema, creating it when missing.
Status init_local_schema(const std::string& path);
Status ensure_column(Connection& db, std::string_view table, std::string_view column, std::string_view declaration);
// The one connection of an operation on an already resolved path: the path checked, the file
// created when missing (writes only) or reported when empty, migrated when older than the
// code, the file and data folder tightened to the owner.
Result<Connection> open_store(const std::string& path, Access access = Access::Write);
// The file as it is, without the schema step and never creating it: a missing file opens as an
// empty database in memory.
Result<Connection> open_as_is(const std::string& path);
// resolve_db_path, then open_store.
Result<Connection> open_local_db(const std::optional<std::string>& db_path, Access access = Access::Write);

enum class TxnMode { Deferred, Immediate };

// "BEGIN IMMEDIATE" (or "BEGIN DEFERRED"), the body, "COMMIT"; a failure rolls back while the
// connection is still inside the transaction and returns the failing step's text. Writes take
// the write lock first: a deferred transaction that reads before it writes can meet another
// writer in a way SQLite answers "database is locked" at once instead of waiting.
Status run_in_transaction(Connection& db, const std::function<Status()>& body, TxnMode mode = TxnMode::Immediate);

}  // namespace zelto::store
