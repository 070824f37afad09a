#pragma once

// Internal to the shell's GTK backend: the web context that serves the
// embedded assets, and web views bridged to the core.

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/settings.hpp"

namespace pixlatch::shell::detail {

struct WindowRecord;

// Pages are served as "pixlatch://app/<key without '/'>".
inline constexpr std::string_view app_scheme = "pixlatch";
inline constexpr std::string_view app_origin_prefix = "pixlatch://app/";

// True for an address of the embedded assets (and nothing else).
bool is_app_uri(std::string_view uri);
std::string app_uri(std::string_view page);

// An ephemeral context (no web data stored on disk) serving `assets` under
// the app scheme. `assets` must outlive the context.
WebKitWebContext* create_web_context(std::span<const Asset> assets);

// A web view in `context` with the page bridge injected; calls from its page
// go to the record's application. Only the app scheme may be navigated to;
// new windows are refused.
WebKitWebView* create_web_view(WebKitWebContext* context, WindowRecord& record);

// The script that hands an event to the page's bridge.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace pixlatch::shell::detail
