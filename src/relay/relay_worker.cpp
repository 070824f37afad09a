#include "relay/relay_worker.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/page_events.hpp"
#include "app/ui_state.hpp"
#include "relay/frame.hpp"
#include "relay/inbox.hpp"
#include "relay/relay_protocol.hpp"
#include "relay/relay_worker_texts.hpp"

namespace pixlatch::relay {
namespace {

bool is_current(const WorkerContext& context, const app::RuntimeState& state) {
  return state.relay_generation == context.generation;
}

// Builds the snapshot of the state just written and queues it; the caller
// holds the lock, so no command can change the state in between.
void emit_state_updated(const WorkerContext& context, const app::RuntimeState& state) {
  app::emit_snapshot(*context.app, app::kStateUpdatedEvent, app::build_ui_state(state));
}

// Start steps 1 to 7: the relay selection, recorded when the worker is still
// current. False: the worker ends.
bool select_and_record_relay(const WorkerContext& context) {
  config::AppConfig config;
  {
    Result<app::StateGuard> locked = context.state->lock();
    if (!locked) return false;
    if (!is_current(context, **locked)) return false;
    config = (*locked)->config;
  }

  // Probes the relays: seconds, so without the lock.
  const RelayChoice choice = context.services.select_relay(config);

  Result<app::StateGuard> locked = context.state->lock();
  // Poisoned: nothing is recorded, and the loop's first lock ends the worker.
  if (!locked) return true;
  app::RuntimeState& state = **locked;
  if (!is_current(context, state)) return false;
  state.active_region = choice.region;
  state.active_relay_url = choice.base_url;
  state.rtt_ms = choice.rtt_ms;
  state.relay_connected = choice.rtt_ms.has_value();
  state.last_event = start_text(choice.region, choice.rtt_ms);
  emit_state_updated(context, state);
  return true;
}

// Nothing when the worker ends before pulling.
std::optional<PassCopies> take_pass_copies(const WorkerContext& context) {
  Result<app::StateGuard> locked = context.state->lock();
  if (!locked) return std::nullopt;
  const app::RuntimeState& state = **locked;
  if (!is_current(context, state)) return std::nullopt;
  return PassCopies{
      .relay_url = state.active_relay_url,
      .room_id = state.config.room_id,
      .key_b64 = state.config.key_b64,
      .device_hash = state.config.device_hash,
      .auto_paste = state.config.auto_paste,
  };
}

AfterPass after_failed_pull(const WorkerContext& context) {
  {
    Result<app::StateGuard> locked = context.state->lock();
    if (locked) {
      app::RuntimeState& state = **locked;
      if (!is_current(context, state)) return AfterPass::end;
      state.relay_connected = false;
      emit_state_updated(context, state);
    }
  }
  context.services.sleep(kFailedPullPause);
  return AfterPass::next_pass;
}

AfterPass after_no_frame(const WorkerContext& context) {
  Result<app::StateGuard> locked = context.state->lock();
  if (!locked) return AfterPass::next_pass;
  app::RuntimeState& state = **locked;
  if (!is_current(context, state)) return AfterPass::end;
  state.relay_connected = true;
  if (state.last_event.starts_with(kConnectingPrefix)) state.last_event = ready_text(state.active_region);
  // Emitted whether or not the line changed.
  emit_state_updated(context, state);
  return AfterPass::next_pass;
}

// A failed decryption or clipboard step: the line is written even by a worker
// that is no longer current, which ends at the top of its next pass.
void record_failure_line(const WorkerContext& context, std::string line) {
  Result<app::StateGuard> locked = context.state->lock();
  if (!locked) return;
  app::RuntimeState& state = **locked;
  state.last_event = std::move(line);
  emit_state_updated(context, state);
}

AfterPass handle_pull(const WorkerContext& context, const PassCopies& pass, const PullResult& pulled) {
  switch (pulled.outcome) {
    case PullResult::Outcome::failed:
      return after_failed_pull(context);
    case PullResult::Outcome::no_frame:
      return after_no_frame(context);
    case PullResult::Outcome::other_status:
      context.services.sleep(kOtherStatusPause);
      return AfterPass::next_pass;
    case PullResult::Outcome::unreadable_frame:
      send_ack(pass.relay_url, pass.room_id, pulled.blob_id, false, kReadStreamFailed);
      return AfterPass::next_pass;
    case PullResult::Outcome::frame:
      return handle_frame(context, pass, pulled.frame, pulled.blob_id);
  }
  return AfterPass::next_pass;
}

void run_worker(const WorkerContext& context) {
  if (!select_and_record_relay(context)) return;
  // One client for every pull, so that a live connection serves the next one.
  HttpClient client = make_pull_client();
  for (;;) {
    const std::optional<PassCopies> pass = take_pass_copies(context);
    if (!pass) return;
    const PullResult pulled = pull_frame(client, pass->relay_url, pass->room_id, pass->device_hash);
    if (handle_pull(context, *pass, pulled) == AfterPass::end) return;
  }
}

void worker_main(std::unique_ptr<WorkerContext> context) {
  const std::function<void()> ended = std::exchange(context->services.ended, nullptr);
  try {
    run_worker(*context);
  } catch (...) {
    // An unexpected failure (memory exhausted) ends this worker only. A state
    // guard unwound by it has poisoned the lock, which ends every other worker
    // at its next pass; letting the exception leave the thread would end the
    // whole process instead.
  }
  context.reset();
  if (ended) ended();
}

}  // namespace

RelayChoice WorkerServices::system_select_relay(const config::AppConfig& config) {
  return ::pixlatch::relay::select_relay(config);
}

void WorkerServices::system_sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

AfterPass handle_frame(const WorkerContext& context, const PassCopies& pass, ByteView frame,
                       std::string_view blob_id) {
  Result<DecryptedFrame> decrypted = decrypt_wire_payload(frame, pass.key_b64);
  if (!decrypted) {
    send_ack(pass.relay_url, pass.room_id, blob_id, false, decrypted.error());
    record_failure_line(context, decryption_failed_text(decrypted.error()));
    return AfterPass::next_pass;
  }
  const ByteView image = decrypted->image;
  const std::string file_name = store_inbox_photo(image);

  const Result<std::string> copied = autopaste::copy_and_autopaste(image, pass.auto_paste, context.services.paste);
  if (!copied) {
    send_ack(pass.relay_url, pass.room_id, blob_id, false, copied.error());
    record_failure_line(context, clipboard_failed_text(copied.error()));
    return AfterPass::next_pass;
  }
  send_ack(pass.relay_url, pass.room_id, blob_id, true, std::nullopt);

  Result<app::StateGuard> locked = context.state->lock();
  if (!locked) return AfterPass::next_pass;
  app::RuntimeState& state = **locked;
  // Stored, copied and acknowledged, but no longer this worker's to record.
  if (!is_current(context, state)) return AfterPass::end;
  const WireMeta meta = decrypted->meta;
  state.relay_connected = true;
  state.last_event = delivered_text(*copied, meta, image.size());
  state.snap_dimensions.push_back({file_name, meta.w, meta.h});
  while (state.snap_dimensions.size() > kDimensionHistoryLimit) state.snap_dimensions.erase(state.snap_dimensions.begin());
  // One snapshot for both events, so the page gets the same state twice.
  const app::UiState snapshot = app::build_ui_state(state);
  app::emit_snapshot(*context.app, app::kStateUpdatedEvent, snapshot);
  app::emit_snapshot(*context.app, app::kSnapReceivedEvent, snapshot);
  return AfterPass::next_pass;
}

void spawn_relay_worker(app::AppHandle app, app::SharedState state, std::uint64_t generation) {
  spawn_relay_worker(std::move(app), std::move(state), generation, WorkerServices{});
}

void spawn_relay_worker(app::AppHandle app, app::SharedState state, std::uint64_t generation,
                        WorkerServices services) {
  auto context = std::make_unique<WorkerContext>(
      WorkerContext{std::move(app), std::move(state), generation, std::move(services)});
  try {
    std::thread(worker_main, std::move(context)).detach();
  } catch (const std::system_error&) {
    // The system refused a thread: no worker of this generation runs and the
    // state stays as it is. The next command that raises the generation
    // starts another worker.
  }
}

}  // namespace pixlatch::relay
