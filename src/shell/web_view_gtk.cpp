/*
 * Serves the embedded assets to WebKit under the app scheme and carries calls and events between a
 * page and the application. The scheme handler is tied to the web context, while the bridge script
 * and the message handler are tied to a view's content manager. A message from the page is
 * checked, parsed and dispatched as an Invocation to the record's application. The answer comes
 * back through a PendingReply, which holds the WebKit references until it is sent on the main
 * thread. Events go the other way, as script text built here.
 */
#include "shell/web_view_gtk.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "platform/main_thread.hpp"
#include "shell/app_impl_gtk.hpp"
#include "shell/assets.hpp"
#include "shell/window_gtk.hpp"

namespace pixlatch::embedded {
// src/shell/bridge.js, the page's side of the bridge.
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;
}  // namespace pixlatch::embedded

namespace pixlatch::shell::detail {
namespace {

// The message channel that bridge.js posts to; the name is written there too.
constexpr const char* channel_name = "pixlatchShell";

// The literal lives as long as the program, which g_quark_from_static_string needs because it
// keeps the pointer instead of copying the text.
GQuark asset_error_domain() { return g_quark_from_static_string("pixlatch-shell-asset-error-quark"); }

// What the scheme handler serves from; freed with the context.
struct AssetServer {
  std::span<const Asset> assets;
};

// Finishes the request once on each path: 404 when the address matches no asset, 500 when the
// asset does not decompress, 200 with the content otherwise.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* server = static_cast<const AssetServer*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = nullptr;
  if (is_app_uri(uri)) {
    std::string_view key = uri.substr(app_origin_prefix.size() - 1);  // keeps the '/'
    // Drops a query or fragment, leaving "/index.html". Without either, find_first_of gives npos
    // and the whole rest stays.
    key = key.substr(0, key.find_first_of("?#"));
    asset = find_asset(server->assets, key);
  }
  if (asset == nullptr) {
    // A string_view need not end in a NUL, which %s relies on, hence the copy.
    GError* error = g_error_new(asset_error_domain(), 404, "Not found: %s", std::string(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Result<std::string> content = decompress_asset(*asset);
  if (!content) {
    GError* error = g_error_new_literal(asset_error_domain(), 500, content.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the text after this function has returned, so it moves to the heap. The
  // GBytes deletes it when its last reference goes.
  auto* owned = new std::string(std::move(content).value());
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps the references it needs until the body has been read; these three calls give
  // up the ones made here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The WebKit objects one reply needs, released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // WebKit lends both objects for the length of the signal, but a command may answer later, so
  // references are taken here and dropped in the destructor.
  PendingReply(WebKitScriptMessageReply* reply_in, JSCContext* context_in)
      : reply(webkit_script_message_reply_ref(reply_in)), context(JSC_CONTEXT(g_object_ref(context_in))) {}
  ~PendingReply() {
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  }
  // A copy would drop the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Settles the page's call with a string or with an error message. WebKit expects UTF-8 here, so
  // ill-formed bytes are replaced first.
  void send(const Result<std::string>& answer) {
    if (answer) {
      JSCValue* value = jsc_value_new_string(context, to_utf8_lossy(answer.value()).c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, to_utf8_lossy(answer.error()).c_str());
    }
  }
};

// Wraps the reply in a function that may be called from whichever thread has the answer. The
// pointer is shared because std::function needs a copyable target and PendingReply is not
// copyable. Call it once: afterwards `pending` is empty.
std::function<void(Result<std::string>)> deliver_to(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Result<std::string> answer) mutable {
    if (platform::is_main_thread()) {
      pending->send(answer);
      // Releases the WebKit objects now, on the main thread, not when the function object happens
      // to be destroyed, which may be on another thread.
      pending.reset();
      return;
    }
    platform::post_to_main_thread(
        [pending = std::move(pending), answer = std::move(answer)] { pending->send(answer); });
  };
}

// The page posts {"command": <string>, "args": <object>} as JSON text.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  // The handler returns TRUE for refusals too, since it has answered them itself.
  auto& record = *static_cast<WindowRecord*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));

  // The address is looked up for each message, because the view may have moved on since the last
  // one. web_view is null until create_window has stored it and again after on_destroy; such a
  // message is refused.
  const char* page_uri = record.web_view != nullptr ? webkit_web_view_get_uri(record.web_view) : nullptr;
  if (page_uri == nullptr || !is_app_uri(page_uri)) {
    pending->send(fail("Command refused: the page is not the application's own"));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    pending->send(fail("invalid command call: expected a JSON text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  // With exceptions off, malformed text yields a discarded value. That is not an object, so the
  // next check refuses it.
  nlohmann::ordered_json call = nlohmann::ordered_json::parse(text, text + std::char_traits<char>::length(text),
                                                              nullptr, /*allow_exceptions=*/false);
  g_free(text);
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    pending->send(fail("invalid command call: expected a command name"));
    return TRUE;
  }
  std::string command = call["command"].get<std::string>();
  auto args = call.find("args");
  if (args == call.end() || !args->is_object()) {
    pending->send(fail(invalid_args_text(command)));
    return TRUE;
  }
  // Members are initialised in order, and `command` is copied into the first because Reply still
  // reads it in the third.
  Invocation invocation{.command = command,
                        .args = std::move(*args),
                        .reply = Reply(command, deliver_to(std::move(pending)))};
  record.app->dispatch(std::move(invocation));
  return TRUE;
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// window.open() asks here without a policy decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Writes text as a JSON string, which also serves as a JavaScript literal: a"b becomes "a\"b".
// Ill-formed UTF-8 is replaced, where the default error handler would throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_app_uri(std::string_view uri) { return uri.starts_with(app_origin_prefix); }

std::string app_uri(std::string_view page) { return std::string(app_origin_prefix) + std::string(page); }

// The caller owns the returned context. AssetServer holds a span, not the bytes, and is deleted
// along with the scheme registration.
WebKitWebContext* create_web_context(std::span<const Asset> assets) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve_asset, new AssetServer{assets},
      [](gpointer server) { delete static_cast<AssetServer*>(server); });
  // A secure context, so that the page may use the asynchronous clipboard API.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  return context;
}

// Returns a floating reference, which the container that takes the view sinks. The message handler
// keeps the address of `record`, so it has to be disconnected before the record goes; on_destroy
// does that.
WebKitWebView* create_web_view(WebKitWebContext* context, WindowRecord& record) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Passed without a length, so the array must end in a NUL. Injection at document start puts the
  // bridge in place before the page's own scripts run, and frames inside the page do not get it.
  WebKitUserScript* bridge = webkit_user_script_new(reinterpret_cast<const char*>(embedded::bridge_js),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name, nullptr);
  // The signal's detail must equal the registered channel name, or on_script_message is not
  // called.
  const std::string signal = std::string("script-message-with-reply-received::") + channel_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &record);

  // Both properties can be set only during construction, hence g_object_new.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

// The payload goes over as a string, not as an object literal: event "saved" with payload {"n":1}
// gives window.__pixlatchShellDeliver("saved","{\"n\":1}");
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__pixlatchShellDeliver(" + js_string(event) + "," + js_string(payload_json) + ");";
}

}  // namespace pixlatch::shell::detail
