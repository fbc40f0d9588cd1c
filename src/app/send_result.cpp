/*
 * Turns an Outcome, its exit code and a SendRecord into a compact JSON result and a key=value
 * syslog line, and writes that line to syslog. Every exchange of the dialogue is listed. Each
 * answered RCPT also becomes a recipient entry. A missing reply or optional value appears as JSON
 * null.
 */
#include "app/send_result.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/failure_class.h"
#include "app/terminal.h"
#include "util/strings.h"

namespace quillo {
namespace {

using nlohmann::json;

json Optional(const std::optional<std::chrono::milliseconds>& value) {
  return value ? json(value->count()) : json(nullptr);
}

json Optional(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

// A command as the result keeps it: AUTH without what follows its mechanism.
std::string KeptCommand(std::string_view command) {
  if (!StartsWithNoCase(command, "AUTH ")) return std::string(command);
  // The search starts just past "AUTH ", so "AUTH PLAIN xyz" keeps "AUTH PLAIN"; with no further
  // space find gives npos and substr keeps the whole command.
  const std::size_t end = command.find(' ', 5);
  return std::string(command.substr(0, end));
}

std::string ReplyText(const Reply& reply) {
  std::string text;
  for (const std::string& line : reply.Text()) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

json ReplyObject(const Reply& reply) {
  const std::optional<EnhancedCode> enhanced = EnhancedCodeOf(reply);
  return {{"code", reply.NumericCode()},
          {"enhanced_code", enhanced ? json(enhanced->Text()) : json(nullptr)},
          {"text", ReplyText(reply)}};
}

// The address of a RCPT line, between its angle brackets.
std::string RecipientOf(std::string_view command) {
  const std::size_t open = command.find('<');
  const std::size_t close = command.find('>', open);
  // When there is no '<', find('>', npos) also yields npos, so either missing bracket gives an
  // empty address; "RCPT TO:<a@b> NOTIFY=NEVER" gives "a@b".
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return std::string(command.substr(open + 1, close - open - 1));
}

// The last reply the server gave.
const Reply* LastReply(const SendRecord& record) {
  // Walks from the end, skipping exchanges whose reply code is 0, which are commands left
  // unanswered.
  for (auto it = record.dialogue.rbegin(); it != record.dialogue.rend(); ++it) {
    if (it->reply.NumericCode() != 0) return &it->reply;
  }
  return nullptr;
}

}  // namespace

std::string ResultJson(const Outcome& outcome, int exitCode, const SendRecord& record) {
  json replies = json::array();
  json recipients = json::array();
  for (const CommandReply& exchange : record.dialogue) {
    json entry = {{"command", KeptCommand(exchange.command)}};
    // A code of 0 marks a command with no reply recorded, shown as null.
    entry["reply"] = exchange.reply.NumericCode() != 0 ? ReplyObject(exchange.reply) : nullptr;
    replies.push_back(entry);
    if (StartsWithNoCase(exchange.command, "RCPT ") && exchange.reply.NumericCode() != 0) {
      json recipient = ReplyObject(exchange.reply);
      recipient["address"] = RecipientOf(exchange.command);
      // Only a 2xx reply counts as accepted; for example 250 / 100 is 2, while 550 / 100 is 5.
      recipient["accepted"] = exchange.reply.NumericCode() / 100 == 2;
      recipients.push_back(recipient);
    }
  }
  json tls = nullptr;
  if (record.tls) {
    tls = {{"version", record.tls->version},
           {"cipher", record.tls->cipher},
           {"certificate_sha256", record.certificateSha256}};
  }
  const bool sent = outcome.code == kSent;
  const json result = {
      {"version", kResultVersion},
      {"outcome", sent ? "sent" : "failed"},
      {"exit_code", exitCode},
      {"class", FailureClassName(outcome.failureClass)},
      {"phase", PhaseName(outcome.phase)},
      {"reason", sent ? json(nullptr) : json(outcome.reason)},
      {"message_id", record.messageId.empty() ? json(nullptr) : json(record.messageId)},
      {"server_queue_id", Optional(record.serverQueueId)},
      {"replies", replies},
      {"recipients", recipients},
      {"tls", tls},
      {"timings_ms",
       {{"connect", Optional(record.timings.connect)},
        {"tls", Optional(record.timings.tls)},
        {"authentication", Optional(record.timings.authentication)},
        {"transaction", Optional(record.timings.transaction)}}},
      {"bytes_sent", record.bytesSent},
      {"retries", record.retries},
  };
  // An indent of -1 puts the whole result on one line, and replace turns invalid UTF-8 from server
  // text into replacement characters instead of throwing.
  return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string SyslogLine(const Outcome& outcome, int exitCode, const SendRecord& record,
                       const ResultFacts& facts) {
  std::string recipients;
  for (const std::string& recipient : facts.recipients) {
    if (!recipients.empty()) recipients += ',';
    recipients += recipient;
  }
  std::string line = "host=" + facts.host + " tls=" + (record.tls ? "on" : "off") +
                     " auth=" + (record.authenticated ? "on" : "off") + " from=" + facts.sender +
                     " recipients=" + recipients + " mailsize=" + std::to_string(record.bytesSent);
  if (const Reply* last = LastReply(record)) {
    line += " smtpstatus=" + last->TextCode() + " smtpmsg='" + ReplySummary(*last) + "'";
  }
  // The reason appears only for a failure; the whole line, server text included, goes through
  // Printable below.
  if (outcome.code != kSent) line += " errormsg='" + outcome.reason + "'";
  line += " exitcode=" + std::to_string(exitCode);
  return Printable(line);
}

void WriteSyslog(std::string_view line, bool failed) {
  // The log is opened and closed on each call, tagged with the process id under the mail facility.
  openlog("quillo", LOG_PID, LOG_MAIL);
  // "%.*s" bounds the output by the view's size, since the view need not end in a null, and keeps
  // any '%' in the line from being read as a format directive.
  syslog(failed ? LOG_ERR : LOG_INFO, "%.*s", static_cast<int>(line.size()), line.data());
  closelog();
}

}  // namespace quillo
