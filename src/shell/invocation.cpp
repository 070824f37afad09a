/*
 * Implements the one-time answer to a page's call, with a non-null deliver_ as the mark of a call
 * still open, and the fixed error texts.
 */
#include "shell/invocation.hpp"

#include <utility>

namespace pixlatch::shell {

Reply::Reply(std::string command, std::function<void(Result<std::string>)> deliver)
    : command_(std::move(command)), deliver_(std::move(deliver)) {}

// exchange empties the source for certain, which a plain move of a std::function does not promise;
// otherwise the source's destructor could answer too.
Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), deliver_(std::exchange(other.deliver_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call held so far is about to be lost, so it is rejected first, while command_ still
    // names it.
    if (!answered()) answer(fail(unanswered_text(command_)));
    command_ = std::move(other.command_);
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (!answered()) answer(fail(unanswered_text(command_)));
}

bool Reply::resolve(std::string json_text) { return answer(std::move(json_text)); }

bool Reply::reject(std::string error_text) { return answer(fail(std::move(error_text))); }

bool Reply::answer(Result<std::string> answer) {
  if (answered()) return false;
  // Emptied before the call, so an attempt to answer again from inside `deliver` returns false.
  auto deliver = std::exchange(deliver_, nullptr);
  deliver(std::move(answer));
  return true;
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_args_text(std::string_view command) {
  return "invalid args for command " + std::string(command) + ": expected an object";
}

std::string unanswered_text(std::string_view command) {
  return "Command " + std::string(command) + " returned without an answer";
}

}  // namespace pixlatch::shell
