// What one message's transaction left: the replies of its commands, the
// recipients taken and refused, the final reply and the server's queue
// identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/reply.h"

namespace quillo {

// A command of the transaction as the transcript shows it, and its reply.
struct CommandReply {
  std::string command;
  Reply reply;
};

// A recipient the server refused: its RCPT line and the reply.
using RefusedRecipient = CommandReply;

class Transaction {
 public:
  // RSET, MAIL, each RCPT, DATA or each BDAT, and the end of data, with
  // their replies in the order read.
  const std::vector<CommandReply>& Replies() const { return replies_; }
  // The recipients the server took and refused, in the order of their RCPTs.
  const std::vector<CommandReply>& AcceptedRecipients() const { return accepted_; }
  const std::vector<CommandReply>& RefusedRecipients() const { return refused_; }
  // The reply to the end of the message; none until the server took it.
  const std::optional<Reply>& FinalReply() const { return final_; }
  // The identifier the server gave the message in its final reply, if any.
  std::optional<std::string> QueueId() const;

  void AddReply(std::string_view command, const Reply& reply) {
    replies_.push_back({std::string(command), reply});
  }
  void AddAccepted(std::string_view command, const Reply& reply) {
    accepted_.push_back({std::string(command), reply});
  }
  void AddRefused(std::string_view command, const Reply& reply) {
    refused_.push_back({std::string(command), reply});
  }
  void SetFinalReply(const Reply& reply) { final_ = reply; }

 private:
  std::vector<CommandReply> replies_;
  std::vector<CommandReply> accepted_;
  std::vector<CommandReply> refused_;
  std::optional<Reply> final_;
};

// The queue identifier a reply names: the word after "queued as" (Postfix's
// "Ok: queued as 4F3A2") or after "id=" (Exim's "OK id=1abc-000123-AB");
// none when it names neither.
std::optional<std::string> QueueIdOf(const Reply& reply);

}  // namespace quillo
