/*
 * Watches the folders of each workspace with inotify and rescans the workspaces after a change.
 * One thread reads the events and signals a WatchChannel; a second waits on that channel, pauses,
 * folds the burst into one signal and runs the pass. Starting puts the Watcher into g_slot,
 * refreshing matches its roots to the current workspace list, and stopping takes it out and joins
 * both threads. The status shown to callers is shared by all of these under its own mutex.
 */
#include "workspace/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/time.h"
#include "store/db.h"
#include "workspace/folder.h"
#include "workspace/scan.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;

std::mutex g_status_mutex;
DesktopWorkspaceWatcherStatus g_status;

std::mutex g_own_mutex;
// Full path to the moment its entry expires. The steady clock keeps a change of the system time
// from stretching or cutting that span.
std::map<std::string, std::chrono::steady_clock::time_point> g_own_writes;

// Drops expired entries on each call, so the map shrinks without a timer. A match does not use up
// its entry, because one write can raise several events, such as create, modify and close.
bool own_write(const std::string& path) {
  std::lock_guard lock(g_own_mutex);
  auto now = std::chrono::steady_clock::now();
  for (auto it = g_own_writes.begin(); it != g_own_writes.end();)
    it = it->second < now ? g_own_writes.erase(it) : std::next(it);
  return g_own_writes.contains(path);
}

// Matches the exact name at any depth, both when folders are walked and when events are read.
bool unwatched_name(std::string_view name) {
  return name == ".git" || name == kProgramFolder || name == "node_modules";
}

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

class Watcher {
 public:
  static Result<std::unique_ptr<Watcher>> create(std::string db_path) {
    // Non-blocking, because drain reads until the queue is empty; a blocking read there would keep
    // the thread from seeing the wake signal.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("inotify: ") + std::strerror(errno));
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      ::close(fd);
      return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
    }
    return std::unique_ptr<Watcher>(new Watcher(fd, wake, std::move(db_path)));
  }
  // Dropping the watcher closes the channel, which ends the rescan thread.
  ~Watcher() {
    // The order matters: the inotify thread is woken and joined first, then the closed channel
    // ends the rescan thread, after any pass already under way. The descriptors are closed last
    // because the first thread polls them.
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    channel_.close();
    if (rescans_.joinable()) rescans_.join();
    ::close(fd_);
    ::close(wake_);
  }

  // Watches the root and every folder below it; the text of the last failure, if any.
  std::optional<std::string> watch_root(const std::string& root) {
    std::lock_guard lock(mutex_);
    roots_.insert(root);
    return watch_tree(root, root);
  }
  // The kernel answers each removal with IN_IGNORED; by then the entry is gone, so drain passes it
  // over as unknown.
  void unwatch_root(const std::string& root) {
    std::lock_guard lock(mutex_);
    roots_.erase(root);
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->second.root == root) {
        ::inotify_rm_watch(fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Returns a copy, so refresh_workspace_watcher can loop over it while unwatch_root erases from
  // the set.
  std::set<std::string> roots() {
    std::lock_guard lock(mutex_);
    return roots_;
  }
  // Called after the first roots are watched; events that came since then wait in the kernel queue
  // until run polls.
  void start() {
    rescans_ = std::thread([this] { run_workspace_watcher_thread(channel_, db_path_); });
    thread_ = std::thread([this] { run(); });
  }

 private:
  // A watched folder and the workspace root it belongs to, so that unwatch_root can find all
  // folders of one root.
  struct Dir {
    std::string root, path;
  };
  Watcher(int fd, int wake, std::string db_path) : fd_(fd), wake_(wake), db_path_(std::move(db_path)) {}

  // Called with mutex_ held. Folders are opened without following links, so a link to a folder
  // elsewhere is never watched.
  std::optional<std::string> watch_tree(const std::string& root, const fs::path& top) {
    // A folder that fails does not stop the others; the last failure is the one returned.
    std::optional<std::string> failure;
    std::vector<fs::path> stack{top};
    while (!stack.empty()) {
      fs::path dir = std::move(stack.back());
      stack.pop_back();
      // The watch is set before the folder is listed, so a subfolder made in between shows up in
      // the listing, as an event, or both. Without that order it could be missed.
      int wd = ::inotify_add_watch(fd_, dir.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd < 0) {
        failure = dir.string() + ": " + std::strerror(errno);
        continue;
      }
      // inotify returns the same descriptor for a folder already watched, so a second visit
      // replaces the entry instead of adding one.
      dirs_[wd] = {root, dir.string()};
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (unwatched_name(it->path().filename().string())) continue;
        // The link test is needed because is_directory follows links.
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        stack.push_back(it->path());
      }
    }
    return failure;
  }

  // Reads what is pending; true when a change was seen. New folders are watched as they come.
  // The program's own writes and its own folder are passed over here, so they never reach the
  // handler: that is what lets the watcher fall quiet after its own rescan.
  std::expected<bool, std::string> drain() {
    bool changed = false;
    alignas(inotify_event) char buf[16384];
    while (true) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // EAGAIN means the queue is empty. EINTR also ends this round; whatever is left keeps the
      // descriptor readable, so poll reports it again.
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        return std::unexpected(std::string("inotify read: ") + std::strerror(errno));
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // Events vary in length with their padded name. The step comes before any continue, so a
        // skipped event cannot stall the loop.
        p += sizeof(inotify_event) + e->len;
        // An overflow has no watch descriptor, so it is tested before the lookup. Events were
        // lost, and a rescan is the way to catch up.
        if (e->mask & IN_Q_OVERFLOW) {
          changed = true;
          continue;
        }
        auto it = dirs_.find(e->wd);
        if (it == dirs_.end()) continue;
        // The watch has ended, for example because its folder was deleted, so the entry goes
        // before its descriptor can mislead.
        if (e->mask & IN_IGNORED) {
          dirs_.erase(it);
          continue;
        }
        // len includes the padding; building from the pointer stops at the first NUL.
        std::string name = e->len ? std::string(e->name) : std::string();
        if (unwatched_name(name)) continue;  // the program's own folder and the skipped ones
        if (!name.empty() && own_write((fs::path(it->second.path) / name).string())) continue;
        changed = true;
        // A folder moved in brings its subfolders without an event for each, so the whole tree
        // below it is walked, as for a new one.
        if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
          fs::path sub = fs::path(it->second.path) / name;
          std::string root = it->second.root;
          struct stat st {};
          // The folder may be gone or replaced by the time its event is read, so it is checked
          // again, without following a link.
          if (::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) (void)watch_tree(root, sub);
        }
      }
    }
    return changed;
  }

  // The platform side: reads inotify and hands each change (or a read failure) to the handler.
  void run() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        on_workspace_watch_event(channel_, WatchNotification{std::string("inotify poll: ") + std::strerror(errno)});
        return;
      }
      // Tested before the inotify side, so a stop is not held up by pending events.
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & POLLIN) {
        auto seen = drain();
        if (!seen) {
          on_workspace_watch_event(channel_, WatchNotification{seen.error()});
        } else if (*seen) {
          on_workspace_watch_event(channel_, WatchNotification{});
        }
      }
    }
  }

  int fd_, wake_;
  std::string db_path_;
  // Guards dirs_ and roots_, which the inotify thread shares with callers that add or remove
  // roots.
  std::mutex mutex_;
  std::map<int, Dir> dirs_;
  std::set<std::string> roots_;
  WatchChannel channel_;
  std::thread thread_;   // the platform side
  std::thread rescans_;  // run_workspace_watcher_thread
};

std::mutex g_slot_mutex;
std::unique_ptr<Watcher> g_slot;

// An unreadable list counts as no roots here. refresh_workspace_watcher reads the list itself, so
// that such a failure leaves the present watches alone instead of dropping them all.
std::vector<std::string> watchable(const std::string& db_path) {
  auto list = desktop_list_workspaces(db_path);
  return list ? watchable_workspace_roots(*list) : std::vector<std::string>{};
}

}  // namespace

void WatchChannel::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++pending_;
  }
  ready_.notify_all();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Takes one signal. Closing wins over signals still pending, so shutdown does not start another
// pass.
bool WatchChannel::wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || pending_ > 0; });
  if (closed_) return false;
  --pending_;
  return true;
}

// Signals wake this wait but do not end it, since only closed_ is tested: the pause runs its full
// length, then returns true. A close ends it at once with false.
bool WatchChannel::pause(std::chrono::milliseconds ms) {
  std::unique_lock lock(mutex_);
  return !ready_.wait_for(lock, ms, [&] { return closed_; });
}

// If five signals came in a burst, wait took one and this clears the other four, so they cost one
// pass.
std::uint64_t WatchChannel::discard() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, 0);
}

// A failure is only recorded in the status; it starts no rescan.
void on_workspace_watch_event(WatchChannel& channel, const WatchNotification& n) {
  if (!n.error) {
    channel.send();
    return;
  }
  std::lock_guard lock(g_status_mutex);
  g_status.last_error = n.error;
}

void run_workspace_watcher_thread(WatchChannel& channel, const std::string& db_path) {
  while (channel.wait()) {
    if (!channel.pause(std::chrono::milliseconds(kWatcherDebounceMs))) return;
    (void)channel.discard();  // the burst that came during the pause belongs to this pass
    auto pass = rescan_all_workspaces(db_path);
    // Signals that arrive during the pass start the next one; the pass's own writes never send
    // one (see drain), so the watcher falls quiet when nothing else changes.
    pass ? record_rescan_success() : record_rescan_failure(pass.error());
  }
}

// Also clears an error left by the start or by the inotify side, not just one from an earlier
// pass.
void record_rescan_success() {
  std::lock_guard lock(g_status_mutex);
  g_status.running = true;
  g_status.last_event_at = base::now_rfc3339();
  g_status.last_error.reset();
  ++g_status.passes;
}

void record_rescan_failure(const std::string& error) {
  std::lock_guard lock(g_status_mutex);
  g_status.running = true;
  g_status.last_event_at = base::now_rfc3339();
  g_status.last_error = error;
  ++g_status.passes;
}

void watcher_status_to_json(const DesktopWorkspaceWatcherStatus& s, std::string& out) {
  base::json::Writer w(out);
  w.begin_object();
  w.key("running");
  w.boolean(s.running);
  w.key("watchedWorkspaceCount");
  w.uinteger(s.watched_workspace_count);
  w.key("watchedPaths");
  w.begin_array();
  for (const auto& p : s.watched_paths) w.string(p);
  w.end_array();
  w.key("lastEventAt");
  s.last_event_at ? w.string(*s.last_event_at) : w.null();
  w.key("lastError");
  s.last_error ? w.string(*s.last_error) : w.null();
  w.key("debounceMs");
  w.uinteger(s.debounce_ms);
  w.end_object();
}

Result<DesktopWorkspaceWatcherStatus> start_workspace_watcher(const DbPath& db_path) {
  auto path = store::resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  {
    std::lock_guard lock(g_slot_mutex);
    if (g_slot) return desktop_workspace_watcher_status(*path);
  }
  auto roots = watchable(*path);
  auto watcher = Watcher::create(*path);
  if (!watcher) return std::unexpected(watcher.error());
  // A folder that cannot be watched does not stop the start; the last failure is shown as
  // last_error.
  std::optional<std::string> failure;
  for (const auto& r : roots)
    if (auto f = (*watcher)->watch_root(r)) failure = f;
  (*watcher)->start();
  {
    std::lock_guard lock(g_slot_mutex);
    g_slot = std::move(*watcher);
  }
  {
    std::lock_guard lock(g_status_mutex);
    g_status.running = true;
    g_status.watched_workspace_count = roots.size();
    g_status.watched_paths = roots;
    g_status.last_error = failure;
  }
  // Installed after g_slot is filled, because a refresh that finds no watcher does nothing.
  set_workspace_watcher_restart([](const DbPath& p) { refresh_workspace_watcher(p); });
  return desktop_workspace_watcher_status(*path);
}

// Applies only the difference between the watched roots and the current list, so unchanged roots
// keep their watches and miss no events.
void refresh_workspace_watcher(const DbPath& db_path) {
  auto path = store::resolve_db_path(db_path);
  if (!path) return;
  auto list = desktop_list_workspaces(*path);
  if (!list) return;
  auto roots = watchable_workspace_roots(*list);
  {
    std::lock_guard lock(g_slot_mutex);
    if (!g_slot) return;
    // A root that left the watchable set (deleted, moved, unavailable) loses its watches.
    for (const auto& old : g_slot->roots())
      if (std::find(roots.begin(), roots.end(), old) == roots.end()) g_slot->unwatch_root(old);
    auto watched = g_slot->roots();
    for (const auto& r : roots)
      if (!watched.contains(r)) (void)g_slot->watch_root(r);
  }
  std::lock_guard lock(g_status_mutex);
  if (g_status.running) {
    g_status.watched_workspace_count = roots.size();
    g_status.watched_paths = roots;
  }
}

Result<DesktopWorkspaceWatcherStatus> desktop_workspace_watcher_status(const DbPath& db_path) {
  // Counted before the status lock is taken, since it reads the database and the disk. The count
  // is used only when the watcher runs with no watched paths.
  std::size_t folders = 0;
  if (db_path) {
    auto list = desktop_list_workspaces(*db_path);
    if (list)
      for (const auto& w : *list) {
        std::error_code ec;
        if (fs::is_directory(w.root_path, ec)) ++folders;
      }
  }
  std::lock_guard lock(g_status_mutex);
  if (db_path && g_status.running && g_status.watched_paths.empty()) g_status.watched_workspace_count = folders;
  return g_status;
}

// Fails only when the list cannot be read; a failed scan of one workspace does not keep the others
// from theirs.
Status rescan_all_workspaces(const DbPath& db_path) {
  auto list = desktop_list_workspaces(db_path);
  if (!list) return std::unexpected(list.error());
  for (const auto& w : *list) {
    struct stat st {};
    // A root that cannot be reached is skipped before the scan, so this pass leaves its stored
    // status and file rows as they are.
    if (::stat(w.root_path.c_str(), &st) != 0) continue;
    (void)desktop_scan_workspace(db_path, w.id);
  }
  return {};
}

// The path must be spelled as drain builds it, the watched folder's path plus the name. Another
// write to the same path starts the five seconds again.
void note_own_write(const std::string& path) {
  std::lock_guard lock(g_own_mutex);
  g_own_writes[path] = std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

void stop_workspace_watcher() {
  // Cleared first, so the hook starts no further refresh while the watcher is being taken down.
  set_workspace_watcher_restart(nullptr);
  std::unique_ptr<Watcher> old;
  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
  }
  // Destroyed outside g_slot_mutex, because the destructor waits for a running pass and would hold
  // up everyone who needs the slot.
  old.reset();
  std::lock_guard lock(g_status_mutex);
  // Reset only after the threads are joined; a pass that was still finishing would otherwise set
  // running to true again.
  g_status = DesktopWorkspaceWatcherStatus{};
}

}  // namespace zelto::workspace
