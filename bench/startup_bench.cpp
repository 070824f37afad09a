// Start-up of the real application beside WebKitGTK alone, both measured the
// same way from outside, on a private Xvfb of this run:
//
// application_start: the glintway binary with a fresh HOME whose config.json
//   points both relays at a loopback fake. From the spawn to the moment the
//   pairing window's QR box shows a code, which the page draws only from a
//   snapshot (get_app_state on load): the first snapshot rendered. Counters:
//   window_ms (the window is mapped), first_pull_ms (the fake relay sees the
//   first pull, which the relay worker makes right after set-up and its relay
//   selection), snapshot_ms (the benchmark's time).
// bare_web_view: this program started again as a bare GTK window with one
//   WebKitWebView (ephemeral context, like the application's) loading
//   ui/index.html from a file URL, with no shell and no core: the page then
//   renders its built-in preview state, whose QR box is drawn without any
//   command. Counters: window_ms, loaded_ms (load-changed FINISHED, reported
//   by the child), render_ms (the preview's QR box drawn; the benchmark's
//   time).
//
// The difference between the two is what the application adds to WebKitGTK's
// own start: linking and initialising the core, the configuration and the
// script written at start, the embedded page (Brotli) served over the custom
// scheme, the bridge, and the first snapshot with its QR code.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app_process.hpp"
#include "support/loopback_server.hpp"

// Last: Xlib defines macros (Status, Window, None) that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using pixlatch::bench::AppHome;
using pixlatch::bench::Child;
using pixlatch::bench::child_environment;
using pixlatch::bench::PrivateXServer;
using Clock = std::chrono::steady_clock;

constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
constexpr char kBareWindowFlag[] = "--bare-window";
constexpr int kWindowWidth = 384;
constexpr int kWindowHeight = 672;
// The page's QR box without its padding, in window pixels.
constexpr int kQrX = 28;
constexpr int kQrY = 84;
constexpr int kQrSide = 118;
constexpr auto kGiveUp = 30s;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Windows vanish while they are looked at; their errors are no failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The mapped 384 x 672 top-level window named "Pixlatch", or 0.
::Window find_pairing_window(Display* display) {
  ::Window root = DefaultRootWindow(display);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
    const bool named = std::strcmp(name, "Pixlatch") == 0;
    XFree(name);
    XWindowAttributes attributes;
    if (named && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.width == kWindowWidth &&
        attributes.height == kWindowHeight) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// True once the QR box holds a code: at least a tenth of its pixels dark and a
// tenth light. Before the page paints, the box is one flat colour; an empty
// box is all white.
bool qr_drawn(Display* display, ::Window window) {
  XImage* image = XGetImage(display, window, kQrX, kQrY, kQrSide, kQrSide, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  int dark = 0;
  int light = 0;
  for (int y = 0; y < kQrSide; ++y) {
    for (int x = 0; x < kQrSide; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
      if (sum < 3 * 64) ++dark;
      if (sum > 3 * 192) ++light;
    }
  }
  XDestroyImage(image);
  const int tenth = kQrSide * kQrSide / 10;
  return dark >= tenth && light >= tenth;
}

struct Sample {
  std::optional<double> window_ms;
  std::optional<double> second_ms;  // first pull, or page loaded
  std::optional<double> drawn_ms;
};

// Watches for the pairing window and its QR code until both `drawn` and the
// second mark are in, or kGiveUp passes.
template <class SecondMark>
Sample watch_start(Display* display, Clock::time_point start, SecondMark&& second_mark) {
  Sample sample;
  ::Window window = 0;
  while (Clock::now() - start < kGiveUp && !(sample.drawn_ms && sample.second_ms)) {
    if (window == 0 && (window = find_pairing_window(display)) != 0) sample.window_ms = ms_between(start, Clock::now());
    if (!sample.second_ms) sample.second_ms = second_mark();
    if (window != 0 && !sample.drawn_ms && qr_drawn(display, window)) sample.drawn_ms = ms_between(start, Clock::now());
    std::this_thread::sleep_for(1ms);
  }
  return sample;
}

struct Totals {
  double window = 0;
  double second = 0;
  double drawn = 0;
  int count = 0;

  void add(const Sample& sample) {
    window += *sample.window_ms;
    second += *sample.second_ms;
    drawn += *sample.drawn_ms;
    ++count;
  }
};

Display* x_display() {
  static Display* display = [] {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
  }();
  return display;
}

void application_start(benchmark::State& state) {
  Display* display = x_display();
  if (display == nullptr) return state.SkipWithError("no X display");
  Totals totals;
  for (auto _ : state) {
    pixlatch::test::FakeRelay relay(kRoom, 20s);
    const AppHome home(relay, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    if (!home.ok()) return state.SkipWithError("cannot set up a home directory");

    const Clock::time_point start = Clock::now();
    Sample sample;
    {
      Child app({PIXLATCH_APP_BINARY}, child_environment(home.path()), false);
      if (!app.started()) return state.SkipWithError("glintway did not start");
      sample = watch_start(display, start, [&]() -> std::optional<double> {
        if (relay.pulls().empty()) return std::nullopt;
        return ms_between(start, relay.pulls().front().received);
      });
    }
    if (!sample.window_ms || !sample.second_ms || !sample.drawn_ms) return state.SkipWithError("no snapshot rendered");
    state.SetIterationTime(*sample.drawn_ms / 1000.0);
    totals.add(sample);
  }
  state.counters["window_ms"] = totals.window / totals.count;
  state.counters["first_pull_ms"] = totals.second / totals.count;
  state.counters["snapshot_ms"] = totals.drawn / totals.count;
}

void bare_web_view(benchmark::State& state) {
  Display* display = x_display();
  if (display == nullptr) return state.SkipWithError("no X display");
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return state.SkipWithError("cannot find this program");
  Totals totals;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Sample sample;
    {
      Child bare({std::string(self, static_cast<std::size_t>(length)), kBareWindowFlag}, child_environment({}), true);
      if (!bare.started()) return state.SkipWithError("the bare window did not start");
      sample = watch_start(display, start, [&]() -> std::optional<double> {
        const std::optional<std::string> line = bare.line();
        if (!line || !line->starts_with("loaded ")) return std::nullopt;
        const Clock::time_point loaded{Clock::duration(std::stoll(line->substr(7)))};
        return ms_between(start, loaded);
      });
    }
    if (!sample.window_ms || !sample.second_ms || !sample.drawn_ms) return state.SkipWithError("the page did not render");
    state.SetIterationTime(*sample.drawn_ms / 1000.0);
    totals.add(sample);
  }
  state.counters["window_ms"] = totals.window / totals.count;
  state.counters["loaded_ms"] = totals.second / totals.count;
  state.counters["render_ms"] = totals.drawn / totals.count;
}

BENCHMARK(application_start)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_web_view)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// The bare window: ui/index.html in a WebKitWebView, nothing else. Prints
// "loaded {steady clock ticks}" when the load has finished, then runs until
// it is killed.
int run_bare_window() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Pixlatch");
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("loaded %lld\n", static_cast<long long>(Clock::now().time_since_epoch().count()));
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gchar* uri = g_filename_to_uri(PIXLATCH_INDEX_HTML, nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kBareWindowFlag) == 0) return run_bare_window();
  PrivateXServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("application_start", "spawn -> window mapped / first relay pull / first snapshot's QR drawn");
  benchmark::AddCustomContext("bare_web_view", "spawn -> window mapped / page loaded / preview QR drawn");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
