/*
 * Makes posters for media files on worker threads and holds them for the view. PosterBoard::show
 * finds the files it has no poster for and passes them to a PosterLoader, whose threads make the
 * posters, through the cache if there is a folder for it. Finished ones travel over a channel to
 * the board's receiver, where take stores them and reports the change. Whether posters are on, and
 * where the cache lies, is shared by the whole process behind one mutex.
 */
#include "ui/posters.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <utility>

#include "poster/poster.hpp"
#include "poster/poster_cache.hpp"
#include "webui/channel.hpp"
#include "webui/runtime.hpp"
#include "webui/text.hpp"

namespace ui {
namespace {

struct PosterConfig {
  std::mutex mutex;
  bool enabled = false;  // guarded by mutex
  std::optional<std::filesystem::path> folder;
};

PosterConfig& config() {
  static PosterConfig c;
  return c;
}

PosterView view_of(const poster::Poster& p) {
  PosterView v;
  switch (p.kind) {
    case poster::PosterKind::Picture:
      v.kind = PosterView::Kind::Picture;
      // The JPEG bytes go into the view as a data URL, so the view does not depend on the poster
      // object afterwards.
      v.src = webui::data_url(
          "image/jpeg", {reinterpret_cast<const std::uint8_t*>(p.jpeg.data()), p.jpeg.size()});
      break;
    case poster::PosterKind::Sound:
      v.kind = PosterView::Kind::Sound;
      v.channels = p.channels;
      break;
    case poster::PosterKind::Undecodable:
      v.reason = p.reason;
      break;
  }
  return v;
}

}  // namespace

void enable_posters(std::optional<std::filesystem::path> cache_folder) {
  std::lock_guard lock(config().mutex);
  config().enabled = true;
  config().folder = std::move(cache_folder);
}

std::optional<std::filesystem::path> default_poster_cache_folder() {
  return poster::default_cache_folder();
}

void disable_posters() {
  std::lock_guard lock(config().mutex);
  config().enabled = false;
  config().folder.reset();
}

bool posters_enabled() {
  std::lock_guard lock(config().mutex);
  return config().enabled;
}

std::optional<std::filesystem::path> poster_cache_folder() {
  std::lock_guard lock(config().mutex);
  return config().folder;
}

// --- PosterLoader ---

PosterLoader::PosterLoader(std::optional<std::filesystem::path> cache_folder, Deliver deliver,
                           int threads)
    : PosterLoader(
          [cache = cache_folder ? std::make_shared<const poster::PosterCache>(*cache_folder)
                                : nullptr](const std::filesystem::path& file,
                                           std::stop_token stop) -> std::optional<PosterView> {
            // The stop token reaches both ways of making a poster. An empty answer from either
            // becomes an empty view, which work does not deliver.
            auto made = cache ? [&]() -> std::optional<poster::Poster> {
              auto found = cache->get(file, stop);
              if (!found) {
                return std::nullopt;
              }
              return std::move(found->poster);
            }()
                              : poster::make_poster(file, stop);
            if (!made) {
              return std::nullopt;
            }
            return view_of(*made);
          },
          std::move(deliver), threads) {}

// At least one thread is started, even for a count of 0 or less. The slots get their final number
// before the first thread runs, so worker i can go on using slots_[i].
PosterLoader::PosterLoader(Make make, Deliver deliver, int threads)
    : make_(std::move(make)),
      deliver_(std::move(deliver)),
      slots_(static_cast<std::size_t>(std::max(threads, 1))) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    threads_.emplace_back([this, i](std::stop_token stop) { work(stop, i); });
  }
}

// Clears the queue and stops the running slots before joining, so the wait is for work already
// told to end. The threads must be joined here, while the members they use still exist.
PosterLoader::~PosterLoader() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    for (Slot& slot : slots_) {
      slot.stop.request_stop();
    }
  }
  for (std::jthread& t : threads_) {
    t.request_stop();
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

// The caller must hold mutex_, as the slots are read here without locking.
bool PosterLoader::in_flight(const std::filesystem::path& file) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const Slot& s) { return s.job && s.file == file; });
}

// Replaces the waiting list instead of adding to it, so files that are still wanted must be passed
// again. A slot busy with another job is told to stop; one busy with this job runs on.
void PosterLoader::want(std::uint64_t job, std::vector<std::filesystem::path> files) {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    for (Slot& slot : slots_) {
      if (slot.job && *slot.job != job) {
        slot.stop.request_stop();
      }
    }
    for (auto& file : files) {
      if (!in_flight(file)) {
        queue_.push_back({job, std::move(file)});
      }
    }
  }
  wake_.notify_all();
}

std::size_t PosterLoader::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.job.has_value(); }));
}

void PosterLoader::work(std::stop_token stop, std::size_t index) {
  for (;;) {
    Request request;
    std::stop_token token;
    {
      std::unique_lock lock(mutex_);
      // The wait gives false only when a stop was requested and the queue is empty, which is one
      // reason the destructor clears the queue.
      if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) {
        return;
      }
      request = std::move(queue_.front());
      queue_.pop_front();
      Slot& slot = slots_[index];
      slot.job = request.job;
      slot.file = request.file;
      // A stop source stays stopped once asked, so each request gets a new one; otherwise a
      // cancelled request would cancel the slot's next one too.
      slot.stop = std::stop_source();
      token = slot.stop.get_token();
    }
    std::optional<PosterView> view;
    try {
      // Runs without the lock, so a slow file does not hold up want, running or the other workers.
      view = make_(request.file, token);
    } catch (const std::exception& e) {
      // An exception becomes a placeholder that carries its text and is delivered like a poster.
      // Leaving the thread function, it would end the program.
      view = PosterView{PosterView::Kind::Placeholder, {}, 0, e.what()};
    }
    {
      std::lock_guard lock(mutex_);
      slots_[index].job.reset();
      slots_[index].file.clear();
    }
    // A view finished after a stop is dropped, as its job is no longer shown or the loader is
    // going away.
    if (view && !token.stop_requested() && !stop.stop_requested()) {
      deliver_(request.job, std::move(request.file), std::move(*view));
    }
  }
}

// --- PosterBoard ---

namespace {
struct Arrival {
  std::filesystem::path file;
  PosterView view;
};
}  // namespace

// The receiver holds a weak pointer to a cell with the board's address, so an arrival handled
// after the board is gone is dropped. A board must be made where Runtime::current() can be called.
PosterBoard::PosterBoard(std::function<void()> changed)
    : changed_(std::move(changed)), self_(std::make_shared<PosterBoard*>(this)) {
  auto [tx, rx] = webui::channel<Arrival>();
  std::weak_ptr<PosterBoard*> weak = self_;
  webui::Runtime::current().spawn_receiver<Arrival>(std::move(rx), [weak](Arrival a) {
    if (auto self = weak.lock()) {
      (*self)->take(a.file, std::move(a.view));
    }
  });
  deliver_ = [tx = std::move(tx)](std::uint64_t, std::filesystem::path file, PosterView view) {
    tx.send(Arrival{std::move(file), std::move(view)});
  };
}

const PosterView* PosterBoard::find(const std::filesystem::path& file) const {
  auto it = known_.find(file.native());
  return it == known_.end() ? nullptr : &it->second.view;
}

// Boils the held posters of these files down to one number that the order of files affects; files
// without a poster add nothing. Entry stamps 2 and 5 give 2 * 1000003 + 5 = 2000011. Overflow
// wraps around, which is defined for unsigned numbers.
std::uint64_t PosterBoard::stamp(const std::vector<std::filesystem::path>& files) const {
  std::uint64_t out = 0;
  for (const auto& file : files) {
    if (auto it = known_.find(file.native()); it != known_.end()) {
      out = out * 1000003 + it->second.stamp;
    }
  }
  return out;
}

void PosterBoard::show(std::uint64_t job, const std::vector<std::filesystem::path>& files) {
  if (!posters_enabled()) {
    return;
  }
  // Set before the early return below, since take uses this list to choose what to keep when the
  // map is full.
  shown_ = files;
  std::vector<std::filesystem::path> wanted;
  for (const auto& file : files) {
    if (!known_.count(file.native())) {
      wanted.push_back(file);
    }
  }
  // Asking again for the same files of the same job would only empty the queue and fill it anew.
  if (job == asked_job_ && wanted == asked_) {
    return;
  }
  asked_job_ = job;
  asked_ = wanted;
  if (!loader_) {
    // No loader, and so no thread, exists until a poster is wanted. Once there is one, an empty
    // list is passed on as well, which clears its queue.
    if (wanted.empty()) {
      return;
    }
    loader_ = std::make_unique<PosterLoader>(poster_cache_folder(), deliver_);
  }
  loader_->want(job, std::move(wanted));
}

void PosterBoard::take(const std::filesystem::path& file, PosterView view) {
  if (known_.size() >= kMaxHeld) {
    // Keep what is on screen; the rest comes back from the disk cache when shown again.
    std::unordered_map<std::string, Entry> kept;
    for (const auto& shown : shown_) {
      if (auto it = known_.find(shown.native()); it != known_.end()) {
        kept.insert(*it);
      }
    }
    known_ = std::move(kept);
  }
  // The counter only rises, so a poster that replaces an earlier one for the same file gets a
  // different stamp.
  known_[file.native()] = Entry{std::move(view), ++next_stamp_};
  if (changed_) {
    changed_();
  }
}

}  // namespace ui
