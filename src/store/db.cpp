#include "store/db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "base/data_dir.h"
#include "store/rag/rebuild.h"
#include "store/schema.h"

namespace zelto::store {
namespace fs = std::filesystem;

namespace {

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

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
  return (fs::path(*dir) / "local" / "knowledge.sqlite").string();
}

// ---- Connection -------------------------------------------------------------------------

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

Status Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(std::move(msg));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(last_error());
  }
  return Statement(db_, st);
}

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

static Status bind_rc(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return {};
}

Status Statement::bind(int index, std::string_view text) {
  return bind_rc(db_, sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  return bind(index, std::string_view(*text));
}
Status Statement::bind(int index, std::int64_t value) { return bind_rc(db_, sqlite3_bind_int64(st_, index, value)); }
Status Statement::bind(int index, double value) { return bind_rc(db_, sqlite3_bind_double(st_, index, value)); }
Status Statement::bind_null(int index) { return bind_rc(db_, sqlite3_bind_null(st_, index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Statement::column_type(int i) const { return sqlite3_column_type(st_, i); }
std::int64_t Statement::column_int(int i) const { return sqlite3_column_int64(st_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(st_, i); }
std::string Statement::column_text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}

// ---- Opening and schema -----------------------------------------------------------------

namespace {

constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// The busy timeout, waited in short even steps. SQLite's own timeout sleeps ever longer (up to
// 100 ms a step), so under steady contention a writer that has waited a while loses every
// free moment to writers that just started waiting, and can starve past the timeout while the
// others go on. A connection belongs to one thread and waits for one lock at a time, so the
// start of the wait is kept per thread.
int busy_wait(void*, int count) {
  thread_local std::chrono::steady_clock::time_point started;
  thread_local std::minstd_rand jitter(static_cast<unsigned>(::getpid()) ^
                                       static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  auto now = std::chrono::steady_clock::now();
  if (count == 0) started = now;
  if (now - started >= kBusyTimeout) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(500 + jitter() % 1000));
  return 1;
}

void configure(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, busy_wait, nullptr);
}

Result<Connection> open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(msg + ": " + path);
  }
  configure(db);
  return Connection(db);
}

// URI names stay off; this build parses "file:" names even without the flag, which
// check_db_path rules out.
constexpr int kExistingFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

Result<int> user_version(Connection& db) {
  auto st = db.prepare("PRAGMA user_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? static_cast<int>(st->column_int(0)) : 0;
}

// The batch, the column migrations and the version stamp, on the caller's transaction.
Status apply_schema(Connection& db) {
  if (auto r = db.exec(schema_batch()); !r) return r;
  for (const auto& m : column_migrations()) {
    if (auto r = ensure_column(db, m.table, m.column, m.declaration); !r) return r;
  }
  // Writes keep the index row by row from here on; they start from an index that matches.
  if (auto r = rebuild_search_index(db); !r) return r;
  return db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

// Migrates a file older than the code in one transaction that holds the write lock, so of
// several first opens one migrates and the others find the new version and skip.
Status migrate(Connection& db) {
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version >= kSchemaVersion) return {};
  return run_in_transaction(db, [&]() -> Status {
    auto again = user_version(db);
    if (!again) return std::unexpected(again.error());
    if (*again >= kSchemaVersion) return {};
    return apply_schema(db);
  });
}

// A new, empty library in memory: what a read of a missing file sees, and the image of a
// new file.
Result<Connection> memory_library() {
  auto db = open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  if (auto r = apply_schema(*db); !r) return std::unexpected(r.error());
  return db;
}

std::string errno_text(int e) { return os_error_text(std::error_code(e, std::generic_category())); }

// Creates the missing folders of `dir` with mode 0700; folders that exist are left as they are.
Status make_folders(const fs::path& dir) {
  if (dir.empty()) return {};
  std::string so_far;
  if (dir.is_absolute()) so_far = "/";
  for (const auto& part : dir.relative_path()) {
    if (part.empty()) continue;
    if (!so_far.empty() && so_far.back() != '/') so_far += '/';
    so_far += part.string();
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  return {};
}

Status write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// Puts a complete new library file at `path`, mode 0600, or finds that another process put
// one there first. The file appears whole (written aside, then linked into place), so no
// other opener ever sees it empty or half made.
Status create_library_file(const std::string& path) {
  auto image = memory_library();
  if (!image) return std::unexpected(image.error());
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(image->raw(), "main", &size, 0);
  if (!bytes) return std::unexpected(std::string("out of memory"));
  struct Free {
    unsigned char* p;
    ~Free() { sqlite3_free(p); }
  } owned{bytes};

  fs::path target(path);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  int linked = -1;
  // An unnamed file leaves nothing behind if the process dies before the link.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (::fchmod(fd, 0600) != 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(errno_text(e));
    }
    if (auto w = write_all(fd, bytes, static_cast<std::size_t>(size)); !w) {
      ::close(fd);
      return w;
    }
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    ::close(fd);
  }
  if (linked != 0 && linked != EEXIST) {
    // No unnamed files here (or no /proc): a named one beside the target, linked the same way.
    std::string temp = path + ".new-XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    auto w = ::fchmod(fd, 0600) == 0 ? write_all(fd, bytes, static_cast<std::size_t>(size))
                                     : Status(std::unexpected(errno_text(errno)));
    ::close(fd);
    if (w) linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (!w) return w;
  }
  if (linked != 0 && linked != EEXIST) return std::unexpected(errno_text(linked));
  if (linked == 0) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

void tighten(const std::string& path, mode_t keep) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0 && (sb.st_mode & 077) != 0 && sb.st_uid == ::geteuid()) {
    (void)::chmod(path.c_str(), sb.st_mode & keep);
  }
}

// The library file 0600; the data folder and the folders below it that lead to the file 0700.
// Folders of a database outside the data folder are the user's own and stay as they are.
void tighten_modes(const std::string& path) {
  tighten(path, 07700);
  auto data = base::data_dir();
  if (!data) return;
  fs::path parent = fs::path(path).parent_path();
  auto rel = parent.lexically_relative(*data);
  if (rel.empty() || *rel.begin() == "..") return;
  fs::path dir = *data;
  tighten(dir.string(), 07700);
  for (const auto& part : rel) {
    if (part == ".") continue;
    dir /= part;
    tighten(dir.string(), 07700);
  }
}

}  // namespace

Status check_db_path(std::string_view path) {
  auto refuse = [&](std::string_view why) -> Status {
    return std::unexpected("invalid database path: " + std::string(path) + " (" + std::string(why) + ")");
  };
  if (path.empty()) return refuse("an empty path opens a temporary database");
  if (path.find('\0') != std::string_view::npos) return refuse("NUL bytes are not accepted");
  if (path == ":memory:") return refuse("in-memory databases are not accepted");
  if (has_uri_prefix(path)) return refuse("URI file names are not accepted");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return refuse("\"..\" segments are not accepted");
    start = end + 1;
  }
  return {};
}

Result<Connection> open_connection(const std::string& path) {
  if (auto ok = check_db_path(path); !ok) return std::unexpected(ok.error());
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Status ensure_column(Connection& db, std::string_view table, std::string_view column, std::string_view declaration) {
  {
    auto st = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (st->column_text(1) == column) return {};
    }
  }
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(declaration));
}

Result<Connection> open_store(const std::string& path, Access access) {
  if (auto ok = check_db_path(path); !ok) return std::unexpected(ok.error());
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0 && errno == ENOENT) {
    if (access == Access::Read) return memory_library();
    if (auto made = make_folders(fs::path(path).parent_path()); !made) return std::unexpected(made.error());
    if (auto made = create_library_file(path); !made) return std::unexpected(made.error());
  } else if (S_ISREG(sb.st_mode) && sb.st_size == 0) {
    // Something (a crash of another program, a copy gone wrong) left an empty file; treating
    // it as a new library would hide that the library is gone.
    return std::unexpected("database file is empty: " + path);
  }
  auto db = open_with(path, kExistingFlags);
  if (!db) return db;
  if (auto r = migrate(*db); !r) return std::unexpected(r.error());
  tighten_modes(path);
  return db;
}

Result<Connection> open_as_is(const std::string& path) {
  if (auto ok = check_db_path(path); !ok) return std::unexpected(ok.error());
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0 && errno == ENOENT) {
    return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  }
  return open_with(path, kExistingFlags);
}

Status init_local_schema(const std::string& path) {
  auto db = open_store(path, Access::Write);
  if (!db) return std::unexpected(db.error());
  return {};
}

Result<Connection> open_local_db(const std::optional<std::string>& db_path, Access access) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return open_store(*path, access);
}

Status run_in_transaction(Connection& db, const std::function<Status()>& body, TxnMode mode) {
  if (auto r = db.exec(mode == TxnMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r) return r;
  auto r = body();
  if (!r) {
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return r;
  }
  if (auto c = db.exec("COMMIT"); !c) {
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return c;
  }
  return {};
}

}  // namespace zelto::store
