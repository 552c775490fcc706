// Renders the views without a display: a runtime on a manual scheduler, the state signal and
// a recording event sender in the root context (as App provides them), a fake folder picker,
// and queries on the rendered tree.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/state.hpp"
#include "ui/worker.hpp"
#include "webui/runtime.hpp"

namespace ui::testing {

class FakePlatform final : public webui::Platform {
 public:
  void pick_folders(bool multiple,
                    std::function<void(std::vector<std::filesystem::path>)> done) override {
    last_multiple = multiple;
    pending = std::move(done);
  }
  void open_uri(const std::string& uri) override { opened.push_back(uri); }
  void open_folder(const std::filesystem::path& folder) override {
    opened_folders.push_back(folder);
  }

  // Answers the open picker (an empty list is a cancel).
  void answer(std::vector<std::filesystem::path> chosen) {
    ASSERT_TRUE(pending) << "no folder picker is open";
    auto done = std::exchange(pending, nullptr);
    done(std::move(chosen));
  }

  std::function<void(std::vector<std::filesystem::path>)> pending;
  bool last_multiple = false;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> opened_folders;
};

// Element queries match on classes: "job-card selected" finds elements carrying both.
inline bool has_classes(const webui::Node& n, std::string_view classes) {
  const std::string* have = n.attr("class");
  if (!n.is_element() || have == nullptr) {
    return false;
  }
  std::istringstream want{std::string(classes)};
  for (std::string c; want >> c;) {
    std::istringstream list(*have);
    bool found = false;
    for (std::string h; list >> h;) {
      found = found || h == c;
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

inline webui::Event event(std::string type, std::string value = {}, bool checked = false,
                          std::string key = {}) {
  webui::Event e;
  e.type = std::move(type);
  e.value = std::move(value);
  e.checked = checked;
  e.key = std::move(key);
  return e;
}

// The page's report of a scrolled element: its scroll position and height, where its virtual
// list starts, and measured item heights.
inline webui::Event scroll_event(int top, int height, int list_offset = 0,
                                 std::vector<std::pair<std::string, int>> sizes = {}) {
  webui::Event e = event("scroll");
  e.scroll_top = top;
  e.view_height = height;
  e.list_offset = list_offset;
  e.sizes = std::move(sizes);
  return e;
}

inline webui::Event drop_event(std::vector<std::filesystem::path> paths) {
  webui::Event e = event("drop");
  e.paths = std::move(paths);
  return e;
}

namespace detail {
template <class Pred>
void collect(const std::vector<webui::Node>& nodes, Pred& pred,
             std::vector<const webui::Node*>& out) {
  for (const webui::Node& n : nodes) {
    if (pred(n)) {
      out.push_back(&n);
    }
    collect(n.children, pred, out);
  }
}
}  // namespace detail

class ViewHarness {
 public:
  explicit ViewHarness(AppState initial = {}) : state(std::move(initial), rt.trigger()) {
    rt.set_platform(&platform);
    rt.set_patch_sink([this](const std::string& p) { last_patch = p; });
    rt.provide_root_context(state);
    // The views' threads run on the harness's Workers, joined before the inbox goes.
    rt.provide_root_context(sender());
  }

  // The sender the views find in the context: it records into the harness's inbox.
  EventSender sender() const {
    return EventSender(*workers_, [inbox = inbox_](JobEvent e) {
      std::lock_guard lock(inbox->mutex);
      inbox->events.push_back(std::move(e));
    });
  }

  // Mounts `view` as the root component and renders it.
  template <class F>
  void mount(F view) {
    rt.mount(webui::component(std::move(view)));
    settle();
  }
  // Runs every due render, effect and wake-up.
  void settle() { sched.run_until_idle(); }
  // Applies the events the sender recorded (as App's event task does) until `done` holds or
  // the timeout passes; false on timeout.
  bool pump_events_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (JobEvent& e : take_events()) {
        state.update([&](AppState& s) { apply_event(s, std::move(e)); });
      }
      settle();
      if (done()) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      sched.wait_for_wakeup(std::chrono::milliseconds(10));
    }
  }

  // pump_events_until every look at the disk the views asked for has come back and been
  // applied (the analysis column shows a Ready job's conflicts only then).
  bool settle_checks() {
    return pump_events_until([&] {
      std::lock_guard lock(inbox_->mutex);
      return workers_->running(WorkKind::PlanCheck) == 0 && inbox_->events.empty();
    });
  }

  std::vector<const webui::Node*> all(std::string_view classes) const {
    auto pred = [&](const webui::Node& n) { return has_classes(n, classes); };
    std::vector<const webui::Node*> out;
    detail::collect(rt.tree(), pred, out);
    return out;
  }
  std::vector<const webui::Node*> all_tags(std::string_view tag) const {
    auto pred = [&](const webui::Node& n) { return n.is_element() && n.tag == tag; };
    std::vector<const webui::Node*> out;
    detail::collect(rt.tree(), pred, out);
    return out;
  }
  // The only element with these classes; fails the test otherwise.
  const webui::Node& one(std::string_view classes) const {
    auto found = all(classes);
    EXPECT_EQ(found.size(), 1u) << "elements of class '" << classes << "'";
    static const webui::Node none;
    return found.empty() ? none : *found.front();
  }
  // The element with these classes whose text is exactly `text`.
  const webui::Node& with_text(std::string_view classes, std::string_view text) const {
    for (const webui::Node* n : all(classes)) {
      if (n->text_content() == text) {
        return *n;
      }
    }
    ADD_FAILURE() << "no '" << classes << "' element reads '" << text << "'";
    static const webui::Node none;
    return none;
  }
  std::vector<std::string> texts(std::string_view classes) const {
    std::vector<std::string> out;
    for (const webui::Node* n : all(classes)) {
      out.push_back(n->text_content());
    }
    return out;
  }
  bool exists(std::string_view classes) const { return !all(classes).empty(); }

  void click(const webui::Node& n) { fire(n, event("click")); }
  void input(const webui::Node& n, std::string text) { fire(n, event("input", std::move(text))); }
  void change(const webui::Node& n, std::string value, bool checked = false) {
    fire(n, event("change", std::move(value), checked));
  }
  void keydown(const webui::Node& n, std::string key) {
    fire(n, event("keydown", {}, false, std::move(key)));
  }
  // Dispatches as the page would and renders what the handler changed.
  void fire(const webui::Node& n, webui::Event e) {
    EXPECT_TRUE(rt.dispatch(n.id, e)) << "no '" << e.type << "' handler on <" << n.tag << ">";
    settle();
  }

  std::vector<JobEvent> take_events() {
    std::lock_guard lock(inbox_->mutex);
    return std::exchange(inbox_->events, {});
  }
  std::size_t event_count() {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->events.size();
  }

  webui::ManualScheduler sched;
  webui::Runtime rt{sched};
  FakePlatform platform;
  webui::Signal<AppState> state;
  std::string last_patch;

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<JobEvent> events;  // guarded by mutex
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  // Last, so that its threads are joined first.
  std::unique_ptr<Workers> workers_ = std::make_unique<Workers>();
};

}  // namespace ui::testing
