/*
 * Opens the SQLite store and wraps its C handles in owning types that report failure as error
 * text. A caller's optional path goes through resolve_db_path to open_store, which first brings
 * the file's schema up to date on a short-lived connection and then returns a fresh one.
 * Statements come from Connection::prepare, are bound from index 1, and are then stepped or run.
 * run_in_transaction groups several such calls so that they commit together or roll back together.
 */
#include "viewpoint_store/db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/data_dir.h"
#include "viewpoint_store/schema.h"

namespace zelto::store {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Gives the system message with its number, for example "Permission denied (os error 13)".
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Compares without regard to ASCII case, so "FILE:x" matches as well as "file:x". Anything shorter
// than the five prefix characters cannot match.
bool has_uri_prefix(std::string_view path) {
  if (path.size() < 5) return false;
  static constexpr std::string_view kPrefix = "file:";
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> app_data_dir() {
  auto dir = base::data_dir();
  if (!dir) return std::unexpected(dir.error());
  return dir->string();
}

Result<std::string> resolve_db_path(const std::optional<std::string>& db_path) {
  // A leading "~/" is the user's home folder, never a folder named "~" under the working folder.
  if (db_path) return base::expand_user_path(*db_path);
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Without a caller's path the store lives at local/knowledge.sqlite under the data folder. The
  // folder "local" need not exist yet, as init_local_schema creates it.
  return (fs::path(*dir) / "local" / "knowledge.sqlite").string();
}

// ---- Connection -------------------------------------------------------------------------

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The handle held so far is closed before the new one is taken over, and the source is left
    // null so that its destructor closes nothing.
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  // sqlite3_close_v2 puts off the real close until the last statement is finalized, so a Statement
  // may be destroyed after its Connection.
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs text ending in a NUL, which a string_view does not promise, hence the copy.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer.
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(std::move(msg));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The length is passed along, so the text needs no closing NUL. Only the first statement in the
  // text is compiled; batches belong in exec.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(last_error());
  }
  return Statement(db_, st);
}

// SQLite switches autocommit off at BEGIN and back on at COMMIT or ROLLBACK, including a rollback
// it performs itself after an error.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Statement --------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

// Reads the message at once, because the next call on the same connection may replace it.
static Status bind_rc(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return {};
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may bind a temporary
  // string.
  return bind_rc(db_, sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}
Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  return bind(index, std::string_view(*text));
}
Status Statement::bind(int index, std::int64_t value) {
  return bind_rc(db_, sqlite3_bind_int64(st_, index, value));
}
Status Statement::bind(int index, double value) {
  return bind_rc(db_, sqlite3_bind_double(st_, index, value));
}
Status Statement::bind_null(int index) { return bind_rc(db_, sqlite3_bind_null(st_, index)); }

// True means a row is ready for the column methods, false means the statement has finished.
Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

// Steps to the end and drops any rows, so it suits statements run for their effect.
Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
  // sqlite3_reset keeps the bound values. Clearing them turns a parameter that is not bound again
  // into NULL instead of the previous row's value.
  sqlite3_clear_bindings(st_);
}

int Statement::column_type(int i) const { return sqlite3_column_type(st_, i); }
std::int64_t Statement::column_int(int i) const { return sqlite3_column_int64(st_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(st_, i); }
std::string Statement::column_text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // The byte count is asked for after the text, since sqlite3_column_text may convert the value
  // and change its length. Using the count also keeps NUL bytes inside the text.
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}

// ---- Opening and schema -----------------------------------------------------------------

Result<Connection> open_connection(const std::string& path) {
  if (has_uri_prefix(path)) {
    return std::unexpected("invalid database path: " + path +
                           " (URI file names are not accepted)");
  }
  sqlite3* db = nullptr;
  // Read-write, create, no mutex. URI names stay off; this build parses "file:" names even
  // without the flag, which the check above rules out.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // It is null only when SQLite could not allocate one.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(msg + ": " + path);
  }
  sqlite3_extended_result_codes(db, 1);
  // A locked database is retried for up to 5000 ms before a call fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

// Names cannot be bound as parameters, so all three parts are pasted into the SQL and must come
// from fixed text such as the migration table.
Status ensure_column(Connection& db, std::string_view table, std::string_view column,
                     std::string_view declaration) {
  auto has_column = [&]() -> Result<bool> {
    auto st = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return false;
      // Column 1 of table_info is the column's name. A table that does not exist yields no rows,
      // so it reads as lacking the column and the ALTER then reports the error.
      if (st->column_text(1) == column) return true;
    }
  };
  auto found = has_column();
  if (!found) return std::unexpected(found.error());
  if (*found) return {};
  auto added = db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " +
                       std::string(column) + " " + std::string(declaration));
  if (added) return {};
  // Another connection may have added the column between our check and our ALTER.
  if (added.error().starts_with("duplicate column name")) {
    auto again = has_column();
    if (again && *again) return {};
  }
  return added;
}

Status init_local_schema(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  // A bare file name such as "a.sqlite" has an empty parent, and there is no folder to create.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error_text(ec));
  }
  auto db = open_connection(path);
  if (!db) return std::unexpected(db.error());
  // Tables come before columns, because ensure_column can only alter a table that exists. Both
  // steps skip what is already there, so running this on an up-to-date file changes nothing.
  if (auto r = db->exec(kSchemaBatch); !r) return r;
  for (const auto& m : kColumnMigrations) {
    if (auto r = ensure_column(*db, m.table, m.column, m.declaration); !r) return r;
  }
  return {};
}

Result<Connection> open_store(const std::string& path) {
  if (auto r = init_local_schema(path); !r) return std::unexpected(r.error());
  return open_connection(path);
}

Result<Connection> open_local_db(const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return open_store(*path);
}

// The body must not begin or commit by itself, since SQLite refuses a BEGIN inside an open
// transaction. An error from the body is returned unchanged, and the result of the ROLLBACK is
// dropped in its favour.
Status run_in_transaction(Connection& db, const std::function<Status()>& body, TxnMode mode) {
  if (auto r = db.exec(mode == TxnMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r) return r;
  auto r = body();
  if (!r) {
    // SQLite may already have rolled back by itself, for instance on a full disk, and a second
    // ROLLBACK would only fail.
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return r;
  }
  if (auto c = db.exec("COMMIT"); !c) {
    // A COMMIT that fails as busy leaves the transaction open, so it is ended here to keep the
    // connection usable.
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return c;
  }
  return {};
}

}  // namespace zelto::store
