#include "app/sendmail/sendmail_line.h"

#include <string_view>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/terminal.h"
#include "util/strings.h"

namespace quillo {
namespace {

[[noreturn]] void Refuse(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw UsageError(FormatText(pattern, args));
}

DsnNotify ParseNotify(std::string_view text) {
  if (EqualsNoCase(text, "never")) return DsnNotify{};
  DsnNotify notify;
  bool any = false;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view event = Trim(text.substr(at, comma - at));
    bool* flag = EqualsNoCase(event, "success")   ? &notify.success
                 : EqualsNoCase(event, "failure") ? &notify.failure
                 : EqualsNoCase(event, "delay")   ? &notify.delay
                                                  : nullptr;
    if (flag == nullptr) Refuse(app_text::kSendmailBadNotify, {Printable(text)});
    *flag = any = true;
    at = comma + 1;
  }
  if (!any) Refuse(app_text::kSendmailBadNotify, {Printable(text)});
  return notify;
}

DsnReturn ParseReturn(std::string_view text) {
  if (EqualsNoCase(text, "full")) return DsnReturn::kFull;
  if (EqualsNoCase(text, "hdrs")) return DsnReturn::kHeaders;
  Refuse(app_text::kSendmailBadReturn, {Printable(text)});
}

// The options that take a value.
bool TakesValue(char option) {
  return std::string_view("fFrNRVBCaLo").find(option) != std::string_view::npos;
}

void Apply(SendmailLine& line, char option, std::string_view value) {
  switch (option) {
    case 'f':
    case 'r':
      line.from = std::string(value);
      return;
    case 'F':
      line.name = std::string(value);
      return;
    case 'N':
      line.notify = ParseNotify(value);
      return;
    case 'R':
      line.ret = ParseReturn(value);
      return;
    case 'V':
      if (!IsEnvelopeIdText(value)) Refuse(app_text::kSendmailBadEnvid, {Printable(value)});
      line.envid = std::string(value);
      return;
    case 'C':
      line.config = std::string(value);
      return;
    case 'a':
      line.account = std::string(value);
      return;
    case 'o':
      // -oi is the one option of this kind that changes what is sent; the
      // others (-oem, -oep, -odb, -odi, ...) steer a local queue and its
      // error reports, which a direct send has none of.
      if (value == "i") line.ignoreDots = true;
      return;
    case 'B':  // the body is sent as the server and its bytes allow
    case 'L':  // a syslog tag
      return;
    default:
      return;
  }
}

}  // namespace

SendmailLine ParseSendmailLine(std::span<const std::string> arguments) {
  SendmailLine line;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.size() < 2 || argument.front() != '-') break;
    if (argument == "--account") {
      if (i + 1 == arguments.size()) Refuse(app_text::kOptionNeedsValue, {argument});
      line.account = arguments[++i];
      continue;
    }
    if (argument.starts_with("--account=")) {
      line.account = std::string(argument.substr(10));
      continue;
    }
    if (argument.starts_with("--")) Refuse(app_text::kSendmailUnknownOption, {Printable(argument)});
    if (argument.starts_with("-b")) {
      const std::string_view mode = argument.substr(2);
      if (mode == "m") continue;
      if (mode == "s") Refuse(app_text::kSendmailNoSmtpMode, {});
      if (mode == "p") {
        line.mode = SendmailMode::kListQueue;
        continue;
      }
      Refuse(app_text::kSendmailUnknownMode, {Printable(argument)});
    }
    // -q runs the queue once; an interval (-q30m) asks for a daemon, which
    // the timer is, and -qR... for a part of the queue.
    if (argument == "-q") {
      line.mode = SendmailMode::kRunQueue;
      continue;
    }
    if (argument.starts_with("-q")) continue;
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const char option = argument[at];
      if (TakesValue(option)) {
        std::string_view value = argument.substr(at + 1);
        if (value.empty()) {
          if (i + 1 == arguments.size()) {
            Refuse(app_text::kOptionNeedsValue, {std::string("-") + option});
          }
          value = arguments[++i];
        }
        Apply(line, option, value);
        break;
      }
      switch (option) {
        case 't':
          line.readRecipients = true;
          break;
        case 'i':
          line.ignoreDots = true;
          break;
        case 'v':
          line.verbose = true;
          break;
        case 'm':  // "me too": the sender is never left out of an alias here
          break;
        default:
          Refuse(app_text::kSendmailUnknownOption, {Printable(std::string("-") + option)});
      }
    }
  }
  for (; i < arguments.size(); ++i) line.recipients.push_back(arguments[i]);
  return line;
}

}  // namespace quillo
