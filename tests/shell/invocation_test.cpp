/*
 * Tests that a Reply passes exactly one answer to its callback, whether it is resolved, rejected,
 * moved, overwritten or just destroyed. The answers are collected as text in one list, so that
 * their number and order are checked together.
 */
#include "shell/invocation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixlatch::shell {
namespace {

// Every answer a reply gives, as "resolve TEXT" or "reject TEXT".
struct Answers {
  std::vector<std::string> seen;

  Reply reply(const std::string& command) {
    // The callback keeps a pointer to this object, which must outlive its replies: even a dropped
    // one still answers from its destructor.
    return Reply(command, [this](Result<std::string> answer) {
      seen.push_back(answer ? "resolve " + answer.value() : "reject " + answer.error());
    });
  }
};

TEST(Reply, AnswersOnceAndIgnoresLaterAnswers) {
  Answers answers;
  {
    Reply reply = answers.reply("get");
    EXPECT_FALSE(reply.answered());
    // The keys are out of alphabetical order to show that the text is passed on untouched.
    EXPECT_TRUE(reply.resolve(R"({"b":1,"a":2})"));
    EXPECT_TRUE(reply.answered());
    EXPECT_FALSE(reply.resolve("2"));
    EXPECT_FALSE(reply.reject("late"));
  }
  {
    Reply reply = answers.reply("set");
    EXPECT_TRUE(reply.reject("State lock poisoned"));
    EXPECT_FALSE(reply.resolve("null"));
  }
  // Both replies are destroyed by now, so an extra answer from a destructor would show up here.
  EXPECT_EQ(answers.seen, (std::vector<std::string>{R"(resolve {"b":1,"a":2})", "reject State lock poisoned"}));
}

TEST(Reply, AnUnansweredReplyRejectsWhenItGoes) {
  Answers answers;
  { Reply dropped = answers.reply("drop"); }
  {
    // Moving hands the duty on: only the last holder answers.
    Reply first = answers.reply("moved");
    Reply second = std::move(first);
    Reply third(std::move(second));
  }
  {
    // Assigning over an unanswered reply answers it first.
    Reply target = answers.reply("overwritten");
    target = answers.reply("kept");
    // The rejection of "overwritten" was recorded by the assignment, hence it stands before
    // "resolve 1".
    EXPECT_TRUE(target.resolve("1"));
  }
  EXPECT_EQ(answers.seen, (std::vector<std::string>{
                              "reject Command drop returned without an answer",
                              "reject Command moved returned without an answer",
                              "reject Command overwritten returned without an answer",
                              "resolve 1",
                          }));
}

TEST(Reply, ShellTextsNameTheCommand) {
  EXPECT_EQ(command_not_found_text("Get_app_state"), "Command Get_app_state not found");
  EXPECT_EQ(invalid_args_text("set_preferences"), "invalid args for command set_preferences: expected an object");
}

}  // namespace
}  // namespace pixlatch::shell
