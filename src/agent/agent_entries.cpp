/*
 * Turns the script's path into the entry that each agent tool reads. The JSON entries take the
 * path text as it is, because escaping happens when the document is written out, while the Codex
 * block is put together as raw text and must escape the path itself.
 */
#include "agent/agent_entries.hpp"

#include "common/text.hpp"

namespace pixlatch::agent {

std::string script_path_text(const std::filesystem::path& script_path) {
  return to_utf8_lossy(script_path.native());
}

nlohmann::json cursor_entry(std::string_view script_path_text) {
  return {{"args", nlohmann::json::array({std::string(script_path_text)})}, {"command", "node"}};
}

nlohmann::json claude_code_entry(std::string_view script_path_text) {
  return {{"args", nlohmann::json::array({std::string(script_path_text)})},
          {"command", "node"},
          {"env", nlohmann::json::object()},
          {"type", "stdio"}};
}

std::string codex_block(std::string_view script_path_text) {
  std::string block = "\n";
  // The same constant is searched for before a block is appended, so a block written once is found
  // on the next run and not added twice.
  block += kCodexTableHeader;
  block += "\ncommand = \"node\"\nargs = [\"";
  block += toml_basic_string_escape(script_path_text);
  block += "\"]\n";
  return block;
}

std::string toml_basic_string_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where plain char is signed, bytes from 0x80 up would compare below 0x20 and be escaped;
    // unsigned, they pass through.
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += '\t'; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace pixlatch::agent
