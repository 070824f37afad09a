#pragma once

// A call of a command by the page, as the shell hands it to the command hook.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pixlatch::shell {

// The answer to one call, given exactly once: resolved with a JSON text or
// rejected with an error text. Move-only. Later answers are ignored; a reply
// that is destroyed unanswered rejects the call with the shell's own text, so
// the page's promise always settles. Answering, and destroying, may happen on
// any thread: the answer reaches the page through the main loop.
class Reply {
 public:
  // `deliver` receives the one answer: the JSON text, or the error text.
  Reply(std::string command, std::function<void(Result<std::string>)> deliver);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Each returns false, doing nothing, when the call was answered before.
  bool resolve(std::string json_text);
  bool reject(std::string error_text);

  bool answered() const { return deliver_ == nullptr; }

 private:
  bool answer(Result<std::string> answer);

  std::string command_;
  // Null once the call has been answered (or the reply moved from).
  std::function<void(Result<std::string>)> deliver_;
};

struct Invocation {
  std::string command{};
  nlohmann::ordered_json args{};  // always an object, keys in the page's order
  Reply reply;
};

enum class Dispatch { handled, not_handled };

// The shell's texts for calls that reach no command.
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view command);
std::string unanswered_text(std::string_view command);

}  // namespace pixlatch::shell
