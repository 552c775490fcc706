// Re-rendering and diffing a list of N rows (each a few elements with text and classes), and
// the patch that one typed character in an input produces next to such a list.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "webui/runtime.hpp"

namespace {

using namespace webui;

struct Model {
  std::vector<std::string> names;
  int selected = -1;
  std::string query = "abc";
};

Node Row(const Model& m, int i, Signal<Model> state) {
  const bool sel = i == m.selected;
  return el("li")
      .key(std::to_string(i))
      .cls("rename-row")
      .cls_if("selected", sel)
      .on_click([state, i] { state.update([&](Model& s) { s.selected = i; }); })(
          el("span").cls("track")("V" + std::to_string(i % 4 + 1)),
          el("span").cls("old-name")(m.names[i]), el("span").cls("arrow")("\xe2\x86\x92"),
          el("span").cls("new-name").attr("title", m.names[i])(m.names[i] + "_renamed.mxf"));
}

struct RowProps {
  std::string name;
  int index;
  bool selected;
  bool operator==(const RowProps&) const = default;
};

struct Fixture {
  // `style_bytes`: a style element of that size rendered in the tree, as the window's fonts and
  // stylesheet were before the host set them once outside it.
  explicit Fixture(int rows, bool memo_rows = false, std::size_t style_bytes = 0) {
    Model m;
    for (int i = 0; i < rows; ++i) {
      m.names.push_back("A001C" + std::to_string(1000 + i) + "_V01");
    }
    state = Signal<Model>(std::move(m), rt.trigger());
    rt.set_patch_sink([this](const std::string& p) { last_patch = p.size(); });
    Signal<Model> s = state;
    const std::string style(style_bytes, 'a');
    rt.mount(component([s, memo_rows, style] {
      auto r = s.read();
      std::vector<Node> rows;
      rows.reserve(r->names.size());
      for (int i = 0; i < static_cast<int>(r->names.size()); ++i) {
        if (memo_rows) {
          rows.push_back(memo(std::to_string(i), RowProps{r->names[i], i, i == r->selected},
                              [s](const RowProps& p) {
                                Model m;
                                m.names.resize(p.index + 1);
                                m.names[p.index] = p.name;
                                m.selected = p.selected ? p.index : -1;
                                return Row(m, p.index, s);
                              }));
        } else {
          rows.push_back(Row(*r, i, s));
        }
      }
      return el("div").cls("column")(
          style.empty() ? Node{} : el("style")(style),
          el("input").cls("query").value(r->query).on_input(
              [s](const std::string& v) { s.update([&](Model& m) { m.query = v; }); }),
          el("ul").cls("column-body")(std::move(rows)));
    }));
    sched.run_until_idle();
  }
  ManualScheduler sched;
  Runtime rt{sched};
  Signal<Model> state;
  std::size_t last_patch = 0;
};

// A click selects another row: the whole tree re-renders, two rows change class.
void BM_RerenderRows(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  int i = 0;
  for (auto _ : st) {
    f.state.update([&](Model& m) { m.selected = i++ % static_cast<int>(m.names.size()); });
    f.sched.run_until_idle();
  }
  st.counters["patch_bytes"] = static_cast<double>(f.last_patch);
}
BENCHMARK(BM_RerenderRows)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same with every row a memo component: only the two rows whose props changed render.
void BM_RerenderMemoRows(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)), true);
  int i = 0;
  for (auto _ : st) {
    f.state.update([&](Model& m) { m.selected = i++ % static_cast<int>(m.names.size()); });
    f.sched.run_until_idle();
  }
  st.counters["patch_bytes"] = static_cast<double>(f.last_patch);
}
BENCHMARK(BM_RerenderMemoRows)->Arg(2000)->Unit(benchmark::kMillisecond);

// A click that changes two memo rows, with the stylesheet in the tree (argument 1) or set by
// the host outside it (0), for a stylesheet of the window's size (290 KB).
void BM_RerenderWithStylesheet(benchmark::State& st) {
  const bool in_tree = st.range(1) != 0;
  Fixture f(static_cast<int>(st.range(0)), true, in_tree ? 290000 : 0);
  int i = 0;
  for (auto _ : st) {
    f.state.update([&](Model& m) { m.selected = i++ % static_cast<int>(m.names.size()); });
    f.sched.run_until_idle();
  }
  st.counters["patch_bytes"] = static_cast<double>(f.last_patch);
}
BENCHMARK(BM_RerenderWithStylesheet)
    ->ArgsProduct({{2000}, {0, 1}})
    ->ArgNames({"rows", "style_in_tree"})
    ->Unit(benchmark::kMillisecond);

// One character typed into the input: the patch carries the input's value and nothing else.
void BM_TypeOneCharacter(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  bool longer = false;
  for (auto _ : st) {
    longer = !longer;
    f.state.update([&](Model& m) { m.query = longer ? "abcd" : "abc"; });
    f.sched.run_until_idle();
  }
  st.counters["patch_bytes"] = static_cast<double>(f.last_patch);
}
BENCHMARK(BM_TypeOneCharacter)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The first frame: everything is inserted.
void BM_FirstRender(benchmark::State& st) {
  for (auto _ : st) {
    Fixture f(static_cast<int>(st.range(0)));
    benchmark::DoNotOptimize(f.last_patch);
  }
}
BENCHMARK(BM_FirstRender)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
