// The page bridge, the asset scheme and the navigation policy, through a real
// web view showing small test pages.
#include "shell/web_view_gtk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/main_thread.hpp"
#include "shell/application.hpp"
#include "shell/static_settings.hpp"
#include "shell/shell_harness.hpp"

namespace pixlatch::shell {
namespace {

using testing::run_js;
using testing::toplevel_window_count;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The page notes what it finds before any other script of its own runs.
constexpr const char* probe_page = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script>
  window.seenShellType = typeof window.__SHELL__;
  window.seenShellKeys = window.__SHELL__ ? Object.keys(window.__SHELL__).join(",") : "";
  window.marker = "still here";
</script></head>
<body><p id="text">Grüße · 你好</p>
<a id="blank" href="https://example.com/" target="_blank">out</a>
<a id="away" href="https://example.com/away">away</a>
</body></html>)";

// Runs the probe page with `command` as the command hook and `body` as the
// test, inside the set-up hook once the page has loaded.
void with_probe_page(CommandHook command, const std::function<void(App&, app::Window&)>& body) {
  // The hook must be in place before the run, because the page can call commands as soon as it
  // loads.
  Builder builder;
  builder.on_command(std::move(command));
  Result<int> code = testing::run_with_page(builder, probe_page, body);
  ASSERT_TRUE(code.ok()) << code.error();
  // The watchdog ends a stuck run with 99, so 0 shows that the body came to its end.
  EXPECT_EQ(code.value(), 0);
}

// Stands in for the application's commands, with one name for each way a call can end: echo
// returns its arguments, fail rejects with a text, drop gives no answer and twice gives too many.
// Other names are left to the shell.
Dispatch echo_commands(App&, Invocation& call) {
  if (call.command == "echo") {
    // The answer is JSON text, which the page receives as a parsed value.
    call.reply.resolve(call.args.dump());
    return Dispatch::handled;
  }
  if (call.command == "fail") {
    call.reply.reject("no luck: " + call.args.value("why", std::string()));
    return Dispatch::handled;
  }
  if (call.command == "drop") return Dispatch::handled;  // takes the reply and lets it go unanswered
  if (call.command == "twice") {
    call.reply.resolve("1");
    call.reply.resolve("2");
    call.reply.reject("3");
    return Dispatch::handled;
  }
  // The shell then rejects the call with its "not found" text.
  return Dispatch::not_handled;
}

TEST(WebView, BridgeIsInPlaceBeforeThePagesOwnScript) {
  with_probe_page(echo_commands, [](App&, app::Window& window) {
    // The values were noted by a script in the page's head. A bridge installed later would have
    // left "undefined" and an empty list there.
    EXPECT_EQ(run_js(window, "return [window.seenShellType, window.seenShellKeys];"),
              Json::parse(R"(["object","invoke,listen"])"));
  });
}

TEST(WebView, InvokeResolvesWithTheHooksJsonInItsKeyOrder) {
  std::vector<std::string> seen;
  with_probe_page(
      [&](App& app, Invocation& call) {
        // Notes the arguments as they reach the hook, to compare both directions of the trip.
        seen.push_back(call.command + " " + call.args.dump());
        return echo_commands(app, call);
      },
      [](App&, app::Window& window) {
        // The keys are deliberately out of alphabetical order, b before a and z before y, so
        // sorting at any point on the way out or back would change the text.
        EXPECT_EQ(run_js(window,
                         "const r = await window.__SHELL__.invoke('echo', {b: 1, a: 2, n: {z: 'ü', y: [null]}});"
                         "return Object.keys(r).join() + ' ' + JSON.stringify(r);")
                      .get<std::string>(),
                  R"(b,a,n {"b":1,"a":2,"n":{"z":"ü","y":[null]}})");
        EXPECT_EQ(run_js(window, "return await window.__SHELL__.invoke('echo', {});"), Json::object());
      });
  // The same order as in the page, seen from the hook's side; the empty object arrives as an
  // object and not as null.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(echo {"b":1,"a":2,"n":{"z":"ü","y":[null]}})", "echo {}"}));
}

TEST(WebView, RejectionsCarryTheirText) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Names are matched with their case, so Echo is unknown although echo exists. Arguments must be
  // an object: a number, null, an array and a missing value are refused alike. In the last call
  // the arguments are fine and the name is not a string.
  const Case cases[] = {
      {"window.__SHELL__.invoke('fail', {why: 'ß'})", "no luck: ß"},
      {"window.__SHELL__.invoke('nope', {})", "Command nope not found"},
      {"window.__SHELL__.invoke('Echo', {})", "Command Echo not found"},
      {"window.__SHELL__.invoke('drop', {})", "Command drop returned without an answer"},
      {"window.__SHELL__.invoke('echo', 5)", "invalid args for command echo: expected an object"},
      {"window.__SHELL__.invoke('echo', null)", "invalid args for command echo: expected an object"},
      {"window.__SHELL__.invoke('echo', [1])", "invalid args for command echo: expected an object"},
      {"window.__SHELL__.invoke('echo')", "invalid args for command echo: expected an object"},
      {"window.__SHELL__.invoke(7, {})", "invalid command call: expected a command name"},
  };
  with_probe_page(echo_commands, [&](App&, app::Window& window) {
    for (const Case& c : cases) {
      // Each script runs in a try block, so a rejection comes back as a pair: whether it was a
      // real Error, and its message. A call that wrongly succeeds gives the string 'resolved',
      // which cannot equal the pair.
      const std::string body = std::string("try { await ") + c.script +
                               "; return 'resolved'; } catch (e) { return [e instanceof Error, e.message]; }";
      EXPECT_EQ(run_js(window, body), Json::array({true, c.message})) << c.script;
    }
  });
}

TEST(WebView, EachCallIsAnsweredOnce) {
  with_probe_page(echo_commands, [](App&, app::Window& window) {
    // The first answer settles the promise; the later two change nothing.
    EXPECT_EQ(run_js(window, "return await window.__SHELL__.invoke('twice', {});"), Json(1));
    // Every call settles: many at once, answered, rejected and dropped alike.
    std::string expected;
    // Call i uses echo, drop or nope by i % 3. Echo is fulfilled and the other two are rejected,
    // so the first letters of the states run "frrfrr" and so on, with 17 f and 33 r in 50 calls.
    for (int i = 0; i < 50; ++i) expected += i % 3 == 0 ? 'f' : 'r';
    // allSettled waits for the whole set. If one call were never answered, the script would time
    // out and give an error object instead of the letters.
    EXPECT_EQ(run_js(window,
                     "const calls = [];"
                     "for (let i = 0; i < 50; ++i)"
                     "  calls.push(window.__SHELL__.invoke(['echo', 'drop', 'nope'][i % 3], {i}));"
                     "const settled = await Promise.allSettled(calls);"
                     "return settled.map(s => s.status[0]).join('');"),
              Json(expected));
  });
}

TEST(WebView, ArgsThatCannotBeSerialisedRejectInThePage) {
  std::vector<std::string> seen;
  with_probe_page(
      [&](App& app, Invocation& call) {
        seen.push_back(call.command);
        return echo_commands(app, call);
      },
      [](App&, app::Window& window) {
        // An object that contains itself has no JSON form, and the TypeError raised for it must
        // reach the caller as a rejection.
        EXPECT_EQ(run_js(window,
                         "const a = {}; a.self = a;"
                         "try { await window.__SHELL__.invoke('echo', a); return 'resolved'; }"
                         "catch (e) { return e instanceof TypeError; }"),
                  Json(true));
      });
  // The call failed before anything was sent, so the hook never ran.
  EXPECT_TRUE(seen.empty());
}

TEST(WebView, ServesTheAssetAsUtf8InASecureContext) {
  with_probe_page(echo_commands, [](App&, app::Window& window) {
    // The umlauts and Chinese characters come out right only if the page was decoded as UTF-8.
    EXPECT_EQ(run_js(window,
                     "return [document.characterSet, document.getElementById('text').textContent,"
                     " window.isSecureContext, location.href];"),
              Json::array({"UTF-8", "Grüße · 你好", true, "pixlatch://app/index.html"}));
  });
}

TEST(WebView, UnknownAssetPathsFailToLoad) {
  with_probe_page(echo_commands, [](App&, app::Window& window) {
    WebKitWebView* view = testing::web_view_of(window);
    std::string failure;
    // A second handler beside the shell's own. The plus turns the lambda into a plain function
    // pointer, so it cannot capture and gets the string through the data argument.
    const gulong handler = g_signal_connect(view, "load-failed",
                                            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error,
                                                           gpointer out) -> gboolean {
                                              *static_cast<std::string*>(out) = error->message;
                                              // FALSE lets the remaining handlers see the failure
                                              // as well.
                                              return FALSE;
                                            }),
                                            &failure);
    webkit_web_view_load_uri(view, "pixlatch://app/missing.html");
    EXPECT_TRUE(testing::spin_until([&] { return !failure.empty(); }));
    EXPECT_EQ(failure, "Not found: pixlatch://app/missing.html");
    // The handler writes into a local string, so it must be gone before this body returns.
    g_signal_handler_disconnect(view, handler);
  });
}

// Every policy decision the web view is asked for, seen before any handler.
struct Decisions {
  // In the order asked, each with its URI, or an empty string where the decision has no
  // navigation.
  std::vector<std::pair<WebKitPolicyDecisionType, std::string>> seen;
  gulong hook = 0;

  Decisions() {
    // An emission hook belongs to the signal and not to one view, so it sees the decisions of any
    // web view in the process. It keeps a pointer to this object, which must therefore stay where
    // it is until the destructor removes the hook.
    hook = g_signal_add_emission_hook(
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
          // Parameter 0 is the view itself, 1 the decision and 2 its type.
          auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
          const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
          std::string uri;
          // A response decision is of another class and has no navigation action; casting it would
          // raise a GLib critical, which ends the test process.
          if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          }
          static_cast<Decisions*>(data)->seen.emplace_back(type, uri);
          // TRUE keeps the hook installed for the next decision.
          return TRUE;
        },
        this, nullptr);
  }
  // Removed by signal and id, otherwise later decisions would be written into a dead object.
  ~Decisions() { g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), hook); }

  bool saw(WebKitPolicyDecisionType type, const std::string& uri) const {
    // Type and URI must match in the same entry, so a new-window request does not pass for a plain
    // navigation.
    for (const auto& [seen_type, seen_uri] : seen) {
      if (seen_type == type && seen_uri == uri) return true;
    }
    return false;
  }
};

TEST(WebView, RefusesEveryWayToLeaveThePage) {
  with_probe_page(echo_commands, [](App&, app::Window& window) {
    // Created after the page has loaded, so the load itself is not on the list.
    Decisions decisions;
    const int toplevels = toplevel_window_count();
    const auto stays_put = [&] {
      // Leaves time for a navigation or a new window to take effect if it had been let through.
      testing::spin_for(300ms);
      EXPECT_STREQ(webkit_web_view_get_uri(testing::web_view_of(window)), "pixlatch://app/index.html");
      // The marker is set by the probe page's script, so a foreign document would not have it.
      EXPECT_EQ(run_js(window, "return window.marker;"), Json("still here"));
      EXPECT_EQ(toplevel_window_count(), toplevels);
    };

    run_js(window, "location.href = 'https://example.com/';");
    // Waits until the policy was really asked. Without this, stays_put could pass merely because
    // the navigation had not begun.
    EXPECT_TRUE(testing::spin_until(
        [&] { return decisions.saw(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, "https://example.com/"); }));
    stays_put();

    run_js(window, "document.getElementById('away').click();");
    EXPECT_TRUE(testing::spin_until(
        [&] { return decisions.saw(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, "https://example.com/away"); }));
    stays_put();

    run_js(window, "document.getElementById('blank').click();");
    // A link with target _blank asks for a new window, which is a decision type of its own.
    EXPECT_TRUE(testing::spin_until(
        [&] { return decisions.saw(WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, "https://example.com/"); }));
    stays_put();

    // A refused window.open gives null at once, so the result itself is the proof and no decision
    // is awaited.
    EXPECT_EQ(run_js(window, "return window.open('https://example.com/') === null;"), Json(true));
    stays_put();
  });
}

TEST(WebView, AForeignPageGetsNoCommandsAndNoEvents) {
  int calls = 0;
  with_probe_page(
      [&](App& app, Invocation& call) {
        ++calls;
        return echo_commands(app, call);
      },
      [](App& app, app::Window& window) {
        WebKitWebView* view = testing::web_view_of(window);
        // Step around the shell's policy to put a foreign page in the view.
        const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        std::vector<gulong> blocked;
        // Finds the view's unblocked handlers for this signal one at a time. Each blocked handler
        // drops out of the next search, so the loop ends when none is left and the search gives 0.
        while (gulong handler = g_signal_handler_find(
                   view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), decide, 0,
                   nullptr, nullptr, nullptr)) {
          g_signal_handler_block(view, handler);
          blocked.push_back(handler);
        }
        // Loads the text under a foreign base address, so the view reports that address without
        // fetching anything from the network.
        webkit_web_view_load_html(view,
                                  "<script>window.got = [];"
                                  "window.__SHELL__.listen('tick', e => window.got.push(e.payload));</script>",
                                  "https://example.com/");
        // The address alone may change before the page is ready, so the end of loading is awaited
        // too.
        ASSERT_TRUE(testing::spin_until([&] {
          return std::string(webkit_web_view_get_uri(view)) == "https://example.com/" &&
                 !webkit_web_view_is_loading(view);
        }));
        EXPECT_EQ(run_js(window,
                         "try { await window.__SHELL__.invoke('echo', {}); return 'resolved'; }"
                         "catch (e) { return e.message; }"),
                  Json("Command refused: the page is not the application's own"));
        // Posts to the message handler directly, past the bridge's invoke, and must meet the same
        // refusal.
        EXPECT_EQ(run_js(window,
                         "try { await window.webkit.messageHandlers.pixlatchShell.postMessage("
                         "'{\"command\":\"echo\",\"args\":{}}'); return 'resolved'; }"
                         "catch (e) { return e.message; }"),
                  Json("Command refused: the page is not the application's own"));
        app.emit("tick", "1");
        // Events are delivered in posting order: once this task has run, the
        // emit above has been handled.
        bool flushed = false;
        // The flag is a local captured by reference; the wait below keeps it alive until the task
        // has run.
        platform::post_to_main_thread([&] { flushed = true; });
        testing::spin_until([&] { return flushed; });
        // The page did register a listener for tick, so an empty list means that the event was
        // withheld.
        EXPECT_EQ(run_js(window, "return window.got;"), Json::array());
        // Puts the shell's own policy back for the rest of the run.
        for (gulong handler : blocked) g_signal_handler_unblock(view, handler);
      });
  // The refusals came before the hook: neither way of calling reached it.
  EXPECT_EQ(calls, 0);
}

TEST(WebView, EventsReachEveryListenerOfTheirNameAsParsedJson) {
  with_probe_page(echo_commands, [](App& app, app::Window& window) {
    // Each listen is awaited, so the listeners are in place before the first event. The second one
    // throws on purpose, and the one registered after it must still be called.
    run_js(window,
           "window.got = [];"
           "window.stop = await window.__SHELL__.listen('state-updated', e => window.got.push(['a', e]));"
           "await window.__SHELL__.listen('state-updated', e => { throw new Error('handler failed'); });"
           "await window.__SHELL__.listen('state-updated', e => window.got.push(['b', Object.keys(e.payload)]));"
           "await window.__SHELL__.listen('snap-received', e => window.got.push(['c', e.event]));");
    // The payload is JSON text here and a parsed value in the page, with z still before a.
    app.emit("state-updated", R"({"z":1,"a":"ü"})");
    app.emit("snap-received", "null");
    app.emit("other", "{}");
    // Three entries are expected, from a, b and c. The throwing listener adds none, and nobody
    // listens to "other".
    EXPECT_TRUE(testing::spin_until([&] { return run_js(window, "return window.got.length;") == Json(3); }));
    EXPECT_EQ(run_js(window, "return window.got;"), Json::parse(R"([
      ["a", {"event": "state-updated", "payload": {"z": 1, "a": "ü"}}],
      ["b", ["z", "a"]],
      ["c", "snap-received"]])"));

    // After unlistening, only the other handler of that name still hears it.
    run_js(window, "window.got = []; window.stop();");
    // Stopping removed listener a alone. Listener b notes the keys of the payload, and an empty
    // array has none, hence ["b", []].
    app.emit("state-updated", "[]");
    EXPECT_TRUE(testing::spin_until([&] { return run_js(window, "return window.got.length;") == Json(1); }));
    EXPECT_EQ(run_js(window, "return window.got;"), Json::parse(R"([["b", []]])"));
  });
}

TEST(WebView, TheEmbeddedPageFindsTheBridgeAndAsksTheCoreForItsState) {
  std::vector<std::string> calls;
  // Needed here because this test does not go through run_with_page, which brings its own.
  testing::Watchdog watchdog;
  Builder builder;
  builder.on_command([&](App& app, Invocation& call) {
    calls.push_back(call.command + " " + call.args.dump());
    // The first command is the goal of the test, so it ends the run. The page may send more before
    // the exit takes effect; they are noted but not compared.
    if (calls.size() == 1) app.request_exit(0);
    return Dispatch::not_handled;
  });
  builder.on_setup([&](App& app) -> Result<void> {
    watchdog.watch(app.handle());
    return success();
  });
  // Uses the settings as shipped, so the page under test is the embedded one and not a probe.
  Result<int> code = builder.run(static_settings());
  ASSERT_TRUE(code.ok()) << code.error();
  // Would be 99 if the page never called a command and the watchdog had to step in.
  EXPECT_EQ(code.value(), 0);
  ASSERT_FALSE(calls.empty());
  // The name and the empty arguments are what the page sends first by itself, without any help
  // from the test.
  EXPECT_EQ(calls[0], "get_app_state {}");
}

}  // namespace
}  // namespace pixlatch::shell
