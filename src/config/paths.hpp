#pragma once

// Where the program keeps its files. Every function computes its path afresh,
// creates nothing and cannot fail; any thread may call them.

#include <filesystem>
#include <optional>

namespace pixlatch::config {

// The user's home directory: $HOME when set and not empty, otherwise the home
// directory of the account of the real user id; nothing when neither gives one.
std::optional<std::filesystem::path> find_home_dir();

// The data directory: the home directory (or "." when there is none) joined with ".pixlatch".
std::filesystem::path glintway_dir();

// The data directory joined with "config.json".
std::filesystem::path config_path();

// The data directory joined with "inbox".
std::filesystem::path inbox_dir();

}  // namespace pixlatch::config
