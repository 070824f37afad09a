#pragma once

// The persisted configuration record and its file, config.json in the data directory.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch::config {

// Fields in the order of the keys in config.json.
struct AppConfig {
  std::string room_id;
  std::string key_b64;
  std::string device_hash;
  bool auto_paste = true;
  std::string region_mode = "auto";
  std::string cn_url;
  std::string global_url;

  bool operator==(const AppConfig&) const = default;
};

bool default_true();
std::string default_region_mode();
std::string default_cn_url();
std::string default_global_url();

// Loads config.json, repairs the known defects, or makes and saves a fresh
// record with a new pairing identity. Never fails. A config.json larger than
// kMaxParsedFileBytes is left as it is and the fresh record lives in memory
// only. Main thread, at start-up.
AppConfig load_or_init_config();

// Writes the whole record to config.json (0600, replaced atomically; through
// a symbolic link to its target) and creates the data directory first. A
// FIFO, device or directory at the name is refused and left alone. The error
// text is the platform's own, or "Not a regular file (...)".
Result<void> save_config(const AppConfig& config);

// The strict reader of config.json's text: JSON text (RFC 8259) holding one
// object, in which the seven keys are read with their types and a member of
// any other name is skipped whatever its value holds. The error text is for
// tests only.
Result<AppConfig> parse_config_json(std::string_view text);

// The exact text that save_config writes, final line feed included.
std::string serialize_config_json(const AppConfig& config);

}  // namespace pixlatch::config
