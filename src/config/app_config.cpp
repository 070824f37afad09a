#include "config/app_config.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/text.hpp"
#include "config/identity.hpp"
#include "config/paths.hpp"

namespace pixlatch::config {
namespace {

constexpr std::string_view kRetiredCnHostSuffix = PIXLATCH_RETIRED_CN_HOST_SUFFIX;
constexpr std::string_view kRetiredGlobalHostSuffix = PIXLATCH_RETIRED_GLOBAL_HOST_SUFFIX;
constexpr mode_t kConfigFileMode = 0600;

enum class Field { room_id, key_b64, device_hash, auto_paste, region_mode, cn_url, global_url };
constexpr std::size_t kFieldCount = 7;
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "room_id", "key_b64", "device_hash", "auto_paste", "region_mode", "cn_url", "global_url"};

std::optional<Field> field_named(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

std::string* text_field(AppConfig& config, Field field) {
  switch (field) {
    case Field::room_id: return &config.room_id;
    case Field::key_b64: return &config.key_b64;
    case Field::device_hash: return &config.device_hash;
    case Field::region_mode: return &config.region_mode;
    case Field::cn_url: return &config.cn_url;
    case Field::global_url: return &config.global_url;
    case Field::auto_paste: return nullptr;
  }
  return nullptr;
}

// The record before any key is read: the values a missing optional key takes.
AppConfig with_defaults() {
  AppConfig config;
  config.auto_paste = default_true();
  config.region_mode = default_region_mode();
  config.cn_url = default_cn_url();
  config.global_url = default_global_url();
  return config;
}

// Event handler for nlohmann's SAX parser. It sees the members of the top
// object one by one, so it can reject a repeated known key (which a DOM parse
// would silently collapse) and skip unknown members without building them.
class ConfigReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return scalar(); }
  bool boolean(bool value) {
    if (!is_member_value()) return scalar();
    if (current_ != Field::auto_paste) return reject("wrong type for " + key_name());
    record_.auto_paste = value;
    return true;
  }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  bool string(string_t& value) {
    if (!is_member_value()) return scalar();
    std::string* field = text_field(record_, *current_);
    if (field == nullptr) return reject("wrong type for " + key_name());
    *field = std::move(value);
    return true;
  }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) return reject("the text is not a JSON object");
    return open();
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ != 1) return true;
    current_ = field_named(name);
    if (!current_) return true;
    bool& seen = seen_[static_cast<std::size_t>(*current_)];
    if (seen) return reject("repeated key " + name);
    seen = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return reject(error.what());
  }

  Result<AppConfig> finish(bool parsed) {
    if (!parsed) return fail(error_.empty() ? "not a JSON object" : error_);
    for (const Field required : {Field::room_id, Field::key_b64, Field::device_hash}) {
      if (!seen_[static_cast<std::size_t>(required)]) {
        return fail("missing key " + std::string(kKeys[static_cast<std::size_t>(required)]));
      }
    }
    return std::move(record_);
  }

 private:
  // A value directly under a known key of the top object.
  bool is_member_value() const { return depth_ == 1 && current_.has_value(); }

  bool scalar() {
    if (depth_ == 0) return reject("the text is not a JSON object");
    if (is_member_value()) return reject("wrong type for " + key_name());
    return true;
  }
  bool open() {
    if (is_member_value()) return reject("wrong type for " + key_name());
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) current_.reset();
    return true;
  }
  std::string key_name() const { return std::string(kKeys[static_cast<std::size_t>(*current_)]); }
  bool reject(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  AppConfig record_ = with_defaults();
  std::array<bool, kFieldCount> seen_{};
  std::optional<Field> current_;  // the known key whose value comes next, at depth 1
  std::size_t depth_ = 0;
  std::string error_;
};

// JSON string escaping: only the quotation mark, the backslash and C0
// controls (the two-character escape where JSON has one, else "\u00xx" in
// lower-case hexadecimal); "/" and non-ASCII bytes pass through unchanged.
std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

AppConfig fresh_config() {
  RoomAndKey pair = generate_room_and_key();
  AppConfig config = with_defaults();
  config.room_id = std::move(pair.room_id);
  config.key_b64 = std::move(pair.key_b64);
  config.device_hash = generate_device_hash();
  return config;
}

// What start-up finds in config.json.
struct StoredConfig {
  std::optional<AppConfig> config;  // the record, when the file held a sound one
  bool may_replace = true;          // false: whatever the file holds must stay as it is
};

StoredConfig read_config_file() {
  const FileRead file = read_whole_file(config_path());
  // Far beyond any record this program writes, but perhaps the user's own
  // data: a fresh record is kept in memory rather than written over it.
  if (file.status == FileRead::Status::too_large) return {std::nullopt, false};
  if (file.status != FileRead::Status::ok) return {};
  Result<AppConfig> parsed = parse_config_json(file.bytes);
  if (!parsed) return {};
  return {std::move(parsed).value(), true};
}

// Repairs the defects a loaded record may carry; true when anything changed.
bool repair(AppConfig& config) {
  bool changed = false;
  if (config.room_id.size() < 16 || config.key_b64.size() < 32) {
    RoomAndKey pair = generate_room_and_key();
    config.room_id = std::move(pair.room_id);
    config.key_b64 = std::move(pair.key_b64);
    changed = true;
  }
  if (config.device_hash.empty()) {
    config.device_hash = generate_device_hash();
    changed = true;
  }
  if (config.cn_url.find(kRetiredCnHostSuffix) != std::string::npos) {
    config.cn_url = default_cn_url();
    changed = true;
  }
  if (config.global_url.find(kRetiredGlobalHostSuffix) != std::string::npos) {
    config.global_url = default_global_url();
    changed = true;
  }
  return changed;
}

}  // namespace

bool default_true() { return true; }
std::string default_region_mode() { return "auto"; }
std::string default_cn_url() { return PIXLATCH_DEFAULT_CN_URL; }
std::string default_global_url() { return PIXLATCH_DEFAULT_GLOBAL_URL; }

Result<AppConfig> parse_config_json(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("not UTF-8");
  // The library's reader stops at a NUL byte as if the text ended there.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the text");
  // nlohmann skips a byte-order mark on its own; here it counts as text.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark");
  ConfigReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return reader.finish(parsed);
}

std::string serialize_config_json(const AppConfig& config) {
  const std::array<std::string, kFieldCount> values = {
      json_string(config.room_id),     json_string(config.key_b64),     json_string(config.device_hash),
      config.auto_paste ? "true" : "false", json_string(config.region_mode), json_string(config.cn_url),
      json_string(config.global_url)};
  std::string out = "{\n";
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    out += "  " + json_string(kKeys[i]) + ": " + values[i];
    out += i + 1 < kFieldCount ? ",\n" : "\n";
  }
  out += "}\n";
  return out;
}

Result<void> save_config(const AppConfig& config) {
  std::error_code error;
  std::filesystem::create_directories(glintway_dir(), error);
  if (error) return fail(error_text(error.value()));
  // The file holds the pairing key: owner-only from its first byte, and
  // replaced whole so that a crash never leaves half a record behind. A link
  // the user made there is kept and its target replaced; a FIFO, a device or
  // a directory there refuses the save.
  return replace_user_file(config_path(), serialize_config_json(config), kConfigFileMode);
}

AppConfig load_or_init_config() {
  std::error_code ignored;
  std::filesystem::create_directories(glintway_dir(), ignored);
  std::filesystem::create_directories(inbox_dir(), ignored);

  StoredConfig stored = read_config_file();
  if (!stored.config) {
    AppConfig config = fresh_config();
    if (stored.may_replace) (void)save_config(config);
    return config;
  }
  if (repair(*stored.config)) (void)save_config(*stored.config);
  return std::move(*stored.config);
}

}  // namespace pixlatch::config
