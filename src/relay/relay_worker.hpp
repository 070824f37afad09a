#pragma once

// The relay worker: the thread that receives photos for one relay generation.
//
// A worker selects its relay once, records the choice and then long-polls the
// relay for the room for as long as the state's relay_generation equals its
// own. For each frame it runs the whole road of a photo: decryption, the inbox,
// the clipboard step, the acknowledgement and, under the state lock, the
// record of the photo with the page events. Nobody stops a worker from
// outside: raising the generation makes it end at its next check.
//
// The worker takes the state lock only for short sections (copying its
// settings, recording an outcome, building the snapshot and emitting under
// it), never across a request, the relay selection, a file write or the
// clipboard step. It takes no other lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "autopaste/copy_and_autopaste.hpp"
#include "common/bytes.hpp"
#include "config/app_config.hpp"
#include "relay/relay_selection.hpp"

namespace pixlatch::relay {

inline constexpr std::chrono::milliseconds kFailedPullPause{1800};
inline constexpr std::chrono::milliseconds kOtherStatusPause{1200};
inline constexpr std::size_t kDimensionHistoryLimit = 40;

// What a worker uses of the system; the defaults are the production ones.
// Every function is called on the worker's thread.
struct WorkerServices {
  autopaste::PasteServices paste = autopaste::system_paste_services();
  std::function<RelayChoice(const config::AppConfig&)> select_relay = system_select_relay;
  // The pauses after a failed pull and after another status.
  std::function<void(std::chrono::milliseconds)> sleep = system_sleep;
  // Called as the worker thread's last act, once everything the worker held
  // has been released (tests wait for it before tearing down their fixtures).
  std::function<void()> ended;

  static RelayChoice system_select_relay(const config::AppConfig& config);  // relay::select_relay
  static void system_sleep(std::chrono::milliseconds pause);               // on the calling thread
};

// Starts one worker of `generation` on a new, detached, unnamed thread and
// returns at once; nobody ever waits for it. Any thread. The worker's first
// step takes the state lock, so a caller that still holds it only delays the
// worker. When the system refuses the thread, nothing happens.
void spawn_relay_worker(app::AppHandle app, app::SharedState state, std::uint64_t generation);
void spawn_relay_worker(app::AppHandle app, app::SharedState state, std::uint64_t generation,
                        WorkerServices services);

// --- The steps of one pass, for the worker's loop and the benchmark ---------

struct WorkerContext {
  app::AppHandle app;
  app::SharedState state;
  std::uint64_t generation = 0;
  WorkerServices services;
};

// What the worker copies under the lock at the top of every pass and uses,
// without the lock, for the whole pass.
struct PassCopies {
  std::string relay_url;
  std::string room_id;
  std::string key_b64;
  std::string device_hash;
  bool auto_paste = false;
};

enum class AfterPass { next_pass, end };

// The road of one photo from a pull's answer body: decryption, the inbox, the
// clipboard step, the acknowledgement (when `blob_id` is not empty) and the
// record with state-updated and snap-received. Ends the worker only when the
// photo was delivered but the generation is no longer current. Blocks on the
// disk, the clipboard step and the acknowledgement; takes the state lock
// itself, so the caller must not hold it.
AfterPass handle_frame(const WorkerContext& context, const PassCopies& pass, ByteView frame,
                       std::string_view blob_id);

}  // namespace pixlatch::relay
