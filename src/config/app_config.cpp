#include "config/app_config.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "config/identity.hpp"
#include "config/json_scanner.hpp"
#include "config/paths.hpp"

namespace pixlatch::config {
namespace {

constexpr std::string_view kRetiredCnHostSuffix = PIXLATCH_RETIRED_CN_HOST_SUFFIX;
constexpr std::string_view kRetiredGlobalHostSuffix = PIXLATCH_RETIRED_GLOBAL_HOST_SUFFIX;
constexpr mode_t kConfigFileMode = 0600;

// The enumerators serve as indexes into kKeys and seen_, so this list, kFieldCount, kKeys and the
// value array in serialize_config_json must keep the same order and length.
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

// The pointer leads into `config` and is valid only as long as that record. Null marks auto_paste,
// the one field that is not text, and the string handler reports it as a wrong type.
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

Result<void> read_field(JsonScanner& json, Field field, AppConfig& record) {
  const std::string key(kKeys[static_cast<std::size_t>(field)]);
  if (field == Field::auto_paste) {
    const std::optional<bool> value = json.read_boolean();
    if (!value) return json.error("wrong type for " + key);
    record.auto_paste = *value;
    return success();
  }
  if (json.peek() != '"') return json.error("wrong type for " + key);
  Result<JsonString> value = json.read_string();
  if (!value) return Error{value.error()};
  // JSON's grammar allows a lone surrogate escape, but no UTF-8 text holds one.
  if (value->lone_surrogate) return json.error("lone surrogate in " + key);
  *text_field(record, field) = std::move(value->text);
  return success();
}

// The members of the top object one by one: a repeated known key rejects the
// text (a JSON library's document would silently keep one of them), and the
// value of any other member is only checked against JSON's grammar, never
// built, so whatever it holds cannot cost the record.
Result<AppConfig> read_config_object(JsonScanner& json) {
  json.skip_whitespace();
  if (!json.consume('{')) return json.error("the text is not a JSON object");
  AppConfig record = with_defaults();
  std::array<bool, kFieldCount> seen{};
  json.skip_whitespace();
  if (!json.consume('}')) {
    do {
      json.skip_whitespace();
      if (json.peek() != '"') return json.error("expected a member name");
      Result<JsonString> name = json.read_string();
      if (!name) return Error{name.error()};
      json.skip_whitespace();
      if (!json.consume(':')) return json.error("expected ':'");
      json.skip_whitespace();
      const std::optional<Field> field = name->lone_surrogate ? std::nullopt : field_named(name->text);
      if (!field) {
        if (Result<void> skipped = json.skip_value(); !skipped) return Error{skipped.error()};
      } else {
        bool& seen_before = seen[static_cast<std::size_t>(*field)];
        if (seen_before) return fail("repeated key " + name->text);
        seen_before = true;
        if (Result<void> read = read_field(json, *field, record); !read) return Error{read.error()};
      }
      json.skip_whitespace();
    } while (json.consume(','));
    if (!json.consume('}')) return json.error("expected ',' or '}'");
  }
  json.skip_whitespace();
  if (!json.at_end()) return json.error("text after the object");
  for (const Field required : {Field::room_id, Field::key_b64, Field::device_hash}) {
    if (!seen[static_cast<std::size_t>(required)]) {
      return fail("missing key " + std::string(kKeys[static_cast<std::size_t>(required)]));
    }
  }
  return record;
}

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
        // The cast matters where char is signed: a byte of a non-ASCII character would be negative
        // there, compare below 0x20 and be escaped as a control.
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
  // Room and key are replaced as a pair even when only one is too short. These are byte counts of
  // the text, not checks of its content; generated values of 32 and 43 characters pass.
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
  // The whole URL gives way to the default, including any path that followed the retired text.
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
  // RFC 8259 text is UTF-8 throughout, unknown members' strings included. A
  // byte-order mark or a NUL byte is no JSON white space, so either rejects
  // the text wherever it stands.
  if (!is_valid_utf8(text)) return fail("not UTF-8");
  JsonScanner json(text);
  return read_config_object(json);
}

std::string serialize_config_json(const AppConfig& config) {
  // Each entry is finished JSON, in the order of kKeys: texts are already quoted and escaped,
  // while the boolean stays bare.
  const std::array<std::string, kFieldCount> values = {
      json_string(config.room_id),     json_string(config.key_b64),     json_string(config.device_hash),
      config.auto_paste ? "true" : "false", json_string(config.region_mode), json_string(config.cn_url),
      json_string(config.global_url)};
  std::string out = "{\n";
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    out += "  " + json_string(kKeys[i]) + ": " + values[i];
    // No comma after the last member: JSON forbids it, and parse_config_json would reject the
    // file.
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
