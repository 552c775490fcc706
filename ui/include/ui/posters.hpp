// Poster frames for the group cards: decoded off the window's thread, only for the cards on
// screen, and dropped when the job they were asked for is no longer shown. PosterLoader is
// safe from any thread; PosterBoard belongs to the window's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ui {

// What a card shows for one file.
struct PosterView {
  enum class Kind { Picture, Sound, Placeholder };
  Kind kind = Kind::Placeholder;
  std::string src;   // Picture: the JPEG as a data: URL
  int channels = 0;  // Sound
  std::string reason;  // Placeholder: why the file gives no picture

  bool operator==(const PosterView&) const = default;
};

// Turns on posters for the window, cached in `cache_folder` (none: made anew each time they
// are shown). Until it is called the cards show none, so that views drawn without a window
// never decode or write a cache.
void enable_posters(std::optional<std::filesystem::path> cache_folder);
// Back to no posters (tests).
void disable_posters();
// The user's cache folder for posters ($XDG_CACHE_HOME or ~/.cache, then Quillo/posters).
std::optional<std::filesystem::path> default_poster_cache_folder();
// Whether enable_posters was called, and with which folder.
bool posters_enabled();
std::optional<std::filesystem::path> poster_cache_folder();

class PosterLoader {
 public:
  using Deliver =
      std::function<void(std::uint64_t job, std::filesystem::path file, PosterView view)>;

  // Makes the poster of one file; nothing when the stop token cut it short.
  using Make =
      std::function<std::optional<PosterView>(const std::filesystem::path&, std::stop_token)>;

  // `deliver` is called on a loader thread for each poster made, never for one cut short.
  PosterLoader(std::optional<std::filesystem::path> cache_folder, Deliver deliver,
               int threads = 2);
  PosterLoader(Make make, Deliver deliver, int threads = 2);
  // Cuts the decodes short and joins the threads.
  ~PosterLoader();
  PosterLoader(const PosterLoader&) = delete;
  PosterLoader& operator=(const PosterLoader&) = delete;

  // The files to make posters for now, first first: replaces whatever was asked for and not
  // yet started. Decodes under way for another job are cut short.
  void want(std::uint64_t job, std::vector<std::filesystem::path> files);
  // Decodes under way; for tests.
  std::size_t running() const;

 private:
  struct Request {
    std::uint64_t job = 0;
    std::filesystem::path file;
  };
  struct Slot {
    std::optional<std::uint64_t> job;  // the job of the decode under way
    std::filesystem::path file;
    std::stop_source stop;
  };
  void work(std::stop_token stop, std::size_t slot);
  bool in_flight(const std::filesystem::path& file) const;  // under mutex_

  Make make_;
  Deliver deliver_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Request> queue_;  // guarded by mutex_
  std::vector<Slot> slots_;    // guarded by mutex_, one per thread
  std::vector<std::jthread> threads_;  // last: stopped and joined before the rest goes
};

// The posters the window knows, and what it asked the loader for. Window's thread only.
class PosterBoard {
 public:
  // `changed` is called (on the window's thread) when a poster came in.
  explicit PosterBoard(std::function<void()> changed);

  // The poster of `file`, or null while it is not known.
  const PosterView* find(const std::filesystem::path& file) const;
  // A value that changes whenever one of these files' posters came in.
  std::uint64_t stamp(const std::vector<std::filesystem::path>& files) const;
  // The files of the cards on screen, for `job` (0: none shown): those not known are asked
  // for, and whatever was asked for another job is let go.
  void show(std::uint64_t job, const std::vector<std::filesystem::path>& files);
  // A poster made for `job`; one for a job no longer shown is still kept.
  void take(const std::filesystem::path& file, PosterView view);

 private:
  struct Entry {
    PosterView view;
    std::uint64_t stamp = 0;
  };
  // At most this many posters are held; the disk cache serves the rest again quickly.
  static constexpr std::size_t kMaxHeld = 400;

  std::function<void()> changed_;
  std::unordered_map<std::string, Entry> known_;
  std::uint64_t next_stamp_ = 0;
  std::uint64_t asked_job_ = 0;
  std::vector<std::filesystem::path> asked_;
  std::vector<std::filesystem::path> shown_;
  // What the loader's arrivals reach: reset when the board goes, so that late ones are dropped.
  std::shared_ptr<PosterBoard*> self_;
  std::function<void(std::uint64_t, std::filesystem::path, PosterView)> deliver_;
  std::unique_ptr<PosterLoader> loader_;  // last: its threads stop before the board goes
};

}  // namespace ui
