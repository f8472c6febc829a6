#pragma once
// Keeps the store current with the providers' folders without anyone
// pressing Sync: inotify watches every folder below each watched provider's
// session roots, and a changed file is imported through ProviderImports
// (the same readers, transaction and gate as a sync, taking turns with a
// sync of the same provider).
//
// - Changes are gathered per provider for `debounce` from the first one,
//   then imported together, each changed file once: an agent appending many
//   lines a second costs one import per window, not one per line.
// - At start every watched provider's folder is imported whole, which
//   catches up with whatever changed while the service was stopped.
// - A folder that cannot be watched (missing, on a network file system, or
//   the inotify watch limit reached) is imported whole every
//   `rescan_interval` instead, said once in the log; each scan tries to
//   watch it again, and says so when that works.
// - With nothing changing, the watcher's two threads sleep: one waits on the
//   inotify descriptor and the timers (Asio), the other for imports to run.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "watch/provider_imports.h"

namespace tessera::watch {

struct WatchOptions {
  std::chrono::milliseconds debounce{100};
  std::chrono::milliseconds rescan_interval{30000};
  // At most this many watches in all (0: only the system's limit); a folder
  // that would need more is scanned instead, as when the system refuses.
  size_t max_watches = 0;
};

class FolderWatcher {
 public:
  explicit FolderWatcher(ProviderImports& imports, WatchOptions options = {});
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Starts watching the stored providers whose `watch` is on. Fails when
  // inotify itself cannot be used (the service then works without it).
  [[nodiscard]] base::Status Start();

  // The providers changed (added, deleted, folder or setting changed):
  // watching follows, and a provider newly watched is caught up.
  void Refresh();

  void Stop();

  // Whether the provider's folder is scanned periodically rather than
  // watched (false for one not watched at all).
  [[nodiscard]] bool Scanning(const std::string& provider_id);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessera::watch
