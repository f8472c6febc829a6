/*
 * Watches the folders of each provider with inotify and imports what changed, or imports a
 * provider whole on a timer when its folders cannot be watched. Two threads share the work: the io
 * thread owns the watches, timers and provider map, and the import thread does the slow disk
 * reading and importing, each posting to the other. A change goes from OnEvents into a provider's
 * pending paths, through Schedule's delay to StartImport, and back to the io thread, which tries
 * again to watch what is being scanned. Start must have run before Refresh or Scanning has any
 * effect.
 */
#include "watch/folder_watcher.h"

#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/log.h"
#include "db/queries.h"

namespace tessera::watch {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ErrorCode = boost::system::error_code;

// IN_ONLYDIR makes adding a watch fail with ENOTDIR when the path is not a folder. Files deleted
// or moved out are not asked for, so they start no import. The kernel sends IN_IGNORED and
// IN_Q_OVERFLOW unasked.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kReadBytes = 64 * 1024;

// File systems whose changes made on other machines inotify never sees.
bool IsNetworkFileSystem(const std::string& folder) {
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<uint64_t>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x47504653:  // GPFS
      return true;
    default:
      return false;
  }
}

// The folders a plan's reader walks, each watched with all below it.
std::vector<std::string> RootsOf(const importer::ImportPlan& plan) {
  return importer::WalkedFolders(plan);
}

}  // namespace

// Handlers capture the Impl by pointer: Stop() joins both threads before it
// is destroyed, and handlers still queued then are dropped unrun.
struct FolderWatcher::Impl {
  // One provider's state. Schedule arms the debounce timer only while neither `timer_armed` nor
  // `importing` is set, so an entry has at most one import waiting or running; changes that arrive
  // meanwhile collect in `pending` and `whole_pending`.
  struct Watched {
    db::Provider provider;
    std::string folder;  // absolute; empty when the configured folder has none
    std::optional<importer::ImportPlan> plan;
    std::vector<std::string> roots;
    bool watching = false;  // every root is watched
    bool scanning = false;  // imported whole on the rescan timer instead
    std::set<std::string> pending;
    bool whole_pending = false;
    bool timer_armed = false;
    bool importing = false;
    std::unique_ptr<asio::steady_timer> debounce;
    std::unique_ptr<asio::steady_timer> rescan;
  };
  // inotify gives one descriptor per folder, however often it is added, so providers whose trees
  // overlap share an entry.
  struct WatchedFolder {
    std::string path;
    std::set<std::string> providers;
  };

  Impl(ProviderImports& imports, WatchOptions options)
      : imports(imports), options(options), inotify(io), io_guard(io.get_executor()),
        import_guard(import_io.get_executor()) {}

  ProviderImports& imports;
  const WatchOptions options;
  asio::io_context io{1};
  asio::io_context import_io{1};
  asio::posix::stream_descriptor inotify;
  asio::executor_work_guard<asio::io_context::executor_type> io_guard;
  asio::executor_work_guard<asio::io_context::executor_type> import_guard;
  std::thread io_thread;
  std::thread import_thread;
  std::array<char, kReadBytes> buffer{};

  // Only touched on the io thread.
  std::map<std::string, std::shared_ptr<Watched>> providers;
  std::map<int, WatchedFolder> folders;

  // --- watches ---

  // Adds a watch for `folder` and every folder below it for the provider.
  // Fails with why it could not.
  std::optional<std::string> WatchTree(const std::string& provider_id, const std::string& folder) {
    // Walks the tree with a stack of folders still to do. On failure the watches already added
    // stay, so the caller has to call Unwatch.
    std::vector<std::string> todo{folder};
    while (!todo.empty()) {
      std::string path = std::move(todo.back());
      todo.pop_back();
      // Counts the folders of every provider together; 0 sets no limit here and leaves just the
      // kernel's. With a limit of 2, a tree of 3 folders fails at the third.
      if (options.max_watches != 0 && folders.size() >= options.max_watches) {
        return "the inotify watch limit is reached";
      }
      // The watch is added before the folder is listed: a folder created in between is then found
      // by the listing or reported by an event, where the other order could miss it.
      const int wd = inotify_add_watch(inotify.native_handle(), path.c_str(), kFolderEvents);
      if (wd < 0) {
        if (errno == ENOSPC) return "the inotify watch limit is reached";
        // A folder below that went away meanwhile is no loss; the root is.
        if (path != folder && (errno == ENOENT || errno == ENOTDIR)) continue;
        return std::string(std::strerror(errno));
      }
      WatchedFolder& watched = folders[wd];
      watched.path = path;
      watched.providers.insert(provider_id);
      std::error_code ec;
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) todo.push_back(it->path().string());
      }
    }
    return std::nullopt;
  }

  // Takes the provider off every folder and removes a kernel watch only when no other provider
  // uses it. The IN_IGNORED that follows finds no entry and is skipped.
  void Unwatch(const std::string& provider_id) {
    for (auto it = folders.begin(); it != folders.end();) {
      it->second.providers.erase(provider_id);
      if (it->second.providers.empty()) {
        inotify_rm_watch(inotify.native_handle(), it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Watches every root of the provider, or, when that cannot be done, scans
  // it on the timer (logged when that starts).
  void TryWatch(Watched& watched) {
    // The first reason found stops the loop, so one root that cannot be watched puts the whole
    // provider on scanning.
    std::optional<std::string> why;
    if (!watched.plan) why = "folder not found";
    for (const std::string& root : watched.roots) {
      if (why) break;
      std::error_code ec;
      if (!fs::is_directory(root, ec)) {
        why = "folder not found";
      } else if (IsNetworkFileSystem(root)) {
        why = "a network file system";
      } else {
        why = WatchTree(watched.provider.id, root);
      }
    }
    const std::string where = watched.roots.empty() ? watched.provider.config_dir
                                                    : watched.roots.front();
    if (!why) {
      if (watched.scanning) base::LogLine(fmt::format("Watching {} again", where));
      watched.watching = true;
      watched.scanning = false;
      return;
    }
    // Drops what was watched before the failure, so that no part stays watched while the whole is
    // scanned.
    Unwatch(watched.provider.id);
    watched.watching = false;
    if (!watched.scanning) {
      base::LogLine(fmt::format("Warning: cannot watch {} ({}); scanning it every {} s instead",
                                where, *why, options.rescan_interval.count() / 1000.0));
      watched.scanning = true;
    }
    // Runs on each failed try, which keeps the cycle going: timer, import, another try, timer.
    ArmRescan(watched);
  }

  void ArmRescan(Watched& watched) {
    if (!watched.rescan) watched.rescan = std::make_unique<asio::steady_timer>(io);
    // Setting a new expiry cancels the wait in progress, whose handler then returns on its error,
    // so an entry has one rescan wait at a time.
    watched.rescan->expires_after(options.rescan_interval);
    watched.rescan->async_wait(
        [self = this, id = watched.provider.id](ErrorCode ec) {
          if (ec) return;
          auto found = self->providers.find(id);
          if (found == self->providers.end() || !found->second->scanning) return;
          found->second->whole_pending = true;
          self->Schedule(*found->second);
        });
  }

  // --- inotify ---

  void Read() {
    inotify.async_read_some(asio::buffer(buffer),
                            [self = this](ErrorCode ec, size_t bytes) {
                              if (ec) return;  // closed: the watcher stops
                              self->OnEvents(bytes);
                              // Asked for only after the events are handled, since the next read
                              // fills the same buffer.
                              self->Read();
                            });
  }

  void OnEvents(size_t bytes) {
    std::set<std::string> touched;
    for (size_t at = 0; at + sizeof(inotify_event) <= bytes;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // Records vary in length: a 16-byte header, then `len` bytes of padded name. With `len` 16
      // the next record begins 32 bytes on.
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: every provider is read whole.
        for (auto& [id, watched] : providers) {
          watched->whole_pending = true;
          touched.insert(id);
        }
        continue;
      }
      auto found = folders.find(event->wd);
      if (found == folders.end()) continue;
      // A copy, because the calls below can erase the entry while its providers are still being
      // walked.
      const WatchedFolder folder = found->second;
      // A folder moved away keeps its watch under its old name; what is
      // below it now is no longer the provider's.
      if ((event->mask & IN_MOVE_SELF) != 0) inotify_rm_watch(inotify.native_handle(), event->wd);
      if ((event->mask & IN_IGNORED) != 0 || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // IN_IGNORED is the last event of a watch, and removing the watch above brings one too, so
        // the entry waits for it here.
        if ((event->mask & IN_IGNORED) != 0) folders.erase(event->wd);
        for (const std::string& id : folder.providers) OnFolderGone(id, folder.path);
        continue;
      }
      const std::string path =
          event->len > 0 ? folder.path + "/" + std::string(event->name) : folder.path;
      for (const std::string& id : folder.providers) {
        auto provider = providers.find(id);
        if (provider == providers.end() || !provider->second->watching) continue;
        if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
          // Files may already be in it by the time its watch is added; the
          // import of the folder reads them.
          if (auto why = WatchTree(id, path)) {
            TryWatchLater(*provider->second, *why);
            continue;
          }
        }
        provider->second->pending.insert(path);
        touched.insert(id);
      }
    }
    for (const std::string& id : touched) {
      auto found = providers.find(id);
      if (found != providers.end()) Schedule(*found->second);
    }
  }

  // Matters only for a root. A folder below one just loses its watch, while a lost root means the
  // provider can no longer be watched as a whole.
  void OnFolderGone(const std::string& provider_id, const std::string& path) {
    auto found = providers.find(provider_id);
    if (found == providers.end()) return;
    Watched& watched = *found->second;
    if (!watched.watching) return;
    for (const std::string& root : watched.roots) {
      if (root == path) {
        TryWatchLater(watched, "folder removed");
        return;
      }
    }
  }

  // Falls back to scanning without trying the watch at once. The whole import scheduled here ends
  // in TryWatch, so a root that is removed and soon made anew is watched again after the debounce
  // and one import.
  void TryWatchLater(Watched& watched, const std::string& why) {
    Unwatch(watched.provider.id);
    watched.watching = false;
    if (!watched.scanning) {
      base::LogLine(fmt::format("Warning: cannot watch {} ({}); scanning it every {} s instead",
                                watched.roots.front(), why,
                                options.rescan_interval.count() / 1000.0));
      watched.scanning = true;
    }
    watched.whole_pending = true;
    Schedule(watched);
    ArmRescan(watched);
  }

  // --- imports ---

  void Schedule(Watched& watched) {
    // A running timer is left as it is, so the delay counts from the first change: with a debounce
    // of 2 s, changes at 0, 1 and 1.9 s give one import at 2 s, and a steady stream cannot put it
    // off. During an import nothing is armed; its end calls Schedule again.
    if (watched.timer_armed || watched.importing) return;
    watched.timer_armed = true;
    if (!watched.debounce) watched.debounce = std::make_unique<asio::steady_timer>(io);
    watched.debounce->expires_after(options.debounce);
    watched.debounce->async_wait([self = this, id = watched.provider.id](ErrorCode ec) {
      if (ec) return;
      auto found = self->providers.find(id);
      if (found == self->providers.end()) return;
      found->second->timer_armed = false;
      self->StartImport(found->second);
    });
  }

  void StartImport(const std::shared_ptr<Watched>& watched) {
    if (watched->importing || (watched->pending.empty() && !watched->whole_pending)) return;
    watched->importing = true;
    std::vector<std::string> only;
    // An empty list stands for the whole provider, which is why the function has to return early
    // when nothing is pending.
    if (!watched->whole_pending) only.assign(watched->pending.begin(), watched->pending.end());
    watched->pending.clear();
    watched->whole_pending = false;
    // Holds the shared pointer, so the state outlives a Forget that comes during the import.
    asio::post(import_io, [self = this, watched, only = std::move(only)]() mutable {
      // A folder first found empty of sessions (or missing) is looked at
      // again, since what is in it now may decide its kind.
      std::optional<importer::ImportPlan> plan = watched->plan;
      if ((!plan || plan->kind == importer::ProviderKind::kAuto) && !watched->folder.empty()) {
        std::error_code ec;
        if (fs::is_directory(watched->folder, ec)) {
          plan = importer::DetectImportPlan(watched->folder, watched->provider);
        }
      }
      if (plan && plan->kind != importer::ProviderKind::kAuto) {
        importer::ImportPlan run = *plan;
        run.only = std::move(only);
        (void)self->imports.RunPlan(run, watched->provider.id);
      }
      asio::post(self->io, [self, watched, plan] {
        watched->importing = false;
        if (plan && (!watched->plan || watched->plan->kind != plan->kind)) {
          watched->plan = plan;
          watched->roots = RootsOf(*plan);
        }
        // A scan is also the moment to try watching again.
        if (!watched->watching && self->providers.count(watched->provider.id) != 0) {
          self->TryWatch(*watched);
        }
        if (!watched->pending.empty() || watched->whole_pending) self->Schedule(*watched);
      });
    });
  }

  // --- providers ---

  // Reads the providers (on the import thread: resolving and detecting may
  // read the disk at length), then brings the watches in line on the io
  // thread.
  void Refresh() {
    asio::post(import_io, [self = this] {
      auto stored = db::GetProviders(self->imports.Store());
      if (!stored) {
        base::LogLine("Warning: cannot read the providers to watch: " + stored.error().message);
        return;
      }
      std::vector<std::shared_ptr<Watched>> wanted;
      for (db::Provider& provider : *stored) {
        if (!provider.watch || provider.config_dir.empty()) continue;
        auto watched = std::make_shared<Watched>();
        importer::ConfigFolder config = importer::ResolveConfigFolder(provider.config_dir);
        if (config.folder) {
          watched->folder = config.folder->path;
          watched->plan = importer::DetectImportPlan(watched->folder, provider);
          watched->roots = RootsOf(*watched->plan);
        } else {
          // Missing for now: scanned until it appears.
          std::error_code ec;
          const fs::path absolute = fs::absolute(config.expanded, ec);
          watched->folder = ec ? std::string() : absolute.lexically_normal().string();
          // This one entry names the folder in the log; with no plan, TryWatch gives up before
          // looking at it.
          watched->roots = {watched->folder.empty() ? config.expanded : watched->folder};
        }
        watched->provider = std::move(provider);
        wanted.push_back(std::move(watched));
      }
      asio::post(self->io, [self, wanted = std::move(wanted)] { self->Apply(wanted); });
    });
  }

  void Apply(const std::vector<std::shared_ptr<Watched>>& wanted) {
    std::set<std::string> kept;
    for (const auto& next : wanted) {
      kept.insert(next->provider.id);
      auto found = providers.find(next->provider.id);
      if (found != providers.end() &&
          found->second->provider.config_dir == next->provider.config_dir) {
        // Same id and folder: the watches, timers and pending changes stay, and only the stored
        // record is replaced.
        found->second->provider = next->provider;
        continue;
      }
      if (found != providers.end()) Forget(found->first);
      providers[next->provider.id] = next;
      // Watched first and imported after, so a change made during the first import raises an event
      // of its own.
      TryWatch(*next);
      // Catch up with what changed while nobody watched.
      next->whole_pending = true;
      Schedule(*next);
    }
    std::vector<std::string> gone;
    for (const auto& [id, watched] : providers) {
      if (kept.count(id) == 0) gone.push_back(id);
    }
    for (const std::string& id : gone) Forget(id);
  }

  void Forget(const std::string& id) {
    auto found = providers.find(id);
    if (found == providers.end()) return;
    Unwatch(id);
    // Cancelled explicitly because a running import may still hold the state, and its timers with
    // it.
    if (found->second->debounce) found->second->debounce->cancel();
    if (found->second->rescan) found->second->rescan->cancel();
    // Must come last: `id` may refer to the key of this very entry, as it does when Apply replaces
    // a provider.
    providers.erase(found);
  }
};

FolderWatcher::FolderWatcher(ProviderImports& imports, WatchOptions options)
    : impl_(std::make_shared<Impl>(imports, options)) {}

FolderWatcher::~FolderWatcher() { Stop(); }

base::Status FolderWatcher::Start() {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Fail(std::string("cannot use inotify: ") + std::strerror(errno));
  impl_->inotify.assign(fd);
  impl_->Read();
  impl_->io_thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  impl_->import_thread = std::thread([impl = impl_.get()] { impl->import_io.run(); });
  impl_->Refresh();
  return {};
}

void FolderWatcher::Refresh() {
  // A joinable io thread is the sign of a started watcher; before Start and after Stop this does
  // nothing.
  if (impl_->io_thread.joinable()) impl_->Refresh();
}

void FolderWatcher::Stop() {
  if (!impl_->io_thread.joinable()) return;
  // The import thread ends first, since its handlers post to `io`. stop() does not interrupt a
  // handler, so the join waits for an import in progress. The descriptor is closed last, when the
  // io thread can no longer be reading it. A second call returns at the check above.
  impl_->import_guard.reset();
  impl_->import_io.stop();
  impl_->import_thread.join();
  impl_->io_guard.reset();
  impl_->io.stop();
  impl_->io_thread.join();
  ErrorCode ignored;
  impl_->inotify.close(ignored);
}

bool FolderWatcher::Scanning(const std::string& provider_id) {
  if (!impl_->io_thread.joinable()) return false;
  std::promise<bool> answer;
  auto future = answer.get_future();
  // Asks the io thread, which owns the map, and waits for the answer, so the captured references
  // stay valid. A call from the io thread itself would wait for ever. An unknown provider gives
  // false.
  asio::post(impl_->io, [&] {
    auto found = impl_->providers.find(provider_id);
    answer.set_value(found != impl_->providers.end() && found->second->scanning);
  });
  return future.get();
}

}  // namespace tessera::watch
