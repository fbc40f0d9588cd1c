#include "app/program.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/account.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/check_server.h"
#include "app/command_line.h"
#include "app/failure.h"
#include "app/oauth_helper.h"
#include "app/options.h"
#include "app/queue.h"
#include "app/request.h"
#include "app/send_mail.h"
#include "app/send_result.h"
#include "app/sendmail/sendmail_program.h"
#include "app/terminal.h"
#include "util/secret.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Positions of USER and PASSWORD among the positionals, counted from 0.
constexpr std::size_t kUserPosition = 5;
constexpr std::size_t kPasswordPosition = 6;

// Overwrites USER and PASSWORD in argv wherever they stand, whatever the
// count, so that no mistake elsewhere on the line keeps them visible.
// firstPositional: where the positionals begin among argv[1..].
void ScrubCredentials(int argc, char** argv, std::size_t firstPositional) {
  for (std::size_t position : {kUserPosition, kPasswordPosition}) {
    const std::size_t index = 1 + firstPositional + position;
    if (index < static_cast<std::size_t>(argc)) ScrubArgument(argv[index]);
  }
}

// Parses the command line and scrubs the credentials from argv, also when
// the line is refused.
CommandLine ParseAndScrub(int argc, char** argv, const std::vector<std::string>& arguments) {
  try {
    CommandLine line = ParseCommandLine(arguments);
    ScrubCredentials(argc, argv, line.firstPositional);
    return line;
  } catch (...) {
    ScrubCredentials(argc, argv, FindFirstPositional(arguments));
    throw;
  }
}

// What the run reports beside its exit code, as the command line asks.
struct Reporting {
  ExitCodes exitCodes = ExitCodes::kDefault;
  bool json = false;
  bool syslog = false;
  // A message was to be sent (no help, no dry run): the JSON result and the
  // log line tell of it also on success.
  bool sending = false;
  ResultFacts facts;
};

int ExitCodeOf(const Outcome& outcome, ExitCodes scheme) {
  return scheme == ExitCodes::kSysexits ? SysexitsCode(outcome) : outcome.code;
}

void Report(const Outcome& outcome, int exitCode, const SendRecord& record,
            const Reporting& reporting, const ProgramStreams& streams) {
  const bool failed = outcome.code != kSent;
  if (reporting.syslog && (failed || reporting.sending)) {
    WriteSyslog(SyslogLine(outcome, exitCode, record, reporting.facts), failed);
  }
  if (reporting.json && (failed || reporting.sending)) {
    WriteText(streams.output, ResultJson(outcome, exitCode, record) + "\n");
  } else if (failed) {
    WriteText(streams.output, "error: " + std::to_string(exitCode) + "\r\n");
  }
  if (failed) WriteText(streams.error, "quillo: " + outcome.reason + "\n");
}

// How a command line that is refused would have the failure reported: its
// --json, --syslog and --exit-codes, where they stand among the options.
Reporting ReportingOf(const std::vector<std::string>& arguments) {
  Reporting reporting;
  const std::size_t end = std::min(FindFirstPositional(arguments), arguments.size());
  for (std::size_t i = 0; i < end; ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--json") reporting.json = true;
    if (argument == "--syslog") reporting.syslog = true;
    std::string_view scheme;
    if (argument == "--exit-codes" && i + 1 < end) scheme = arguments[i + 1];
    if (argument.starts_with("--exit-codes=")) scheme = argument.substr(13);
    if (scheme == "sysexits") reporting.exitCodes = ExitCodes::kSysexits;
  }
  return reporting;
}

ResultFacts FactsOf(const SendRequest& request) {
  ResultFacts facts{request.host, request.sender.address, {}};
  for (const auto* list : {&request.to, &request.cc, &request.bcc}) {
    for (const Mailbox& mailbox : *list) facts.recipients.push_back(mailbox.address);
  }
  return facts;
}

// Help, version or usage text on standard output: a write that fails is a
// failure like any other, the output being all the run was for.
Outcome Show(std::string_view text, std::string_view what, const ProgramStreams& streams) {
  const int error = WriteAll(streams.output, text);
  if (error == 0) return {};
  return ShowFailed(what, error);
}

// The option that makes the rest of the line a sendmail command line.
constexpr std::string_view kSendmailOption = "--sendmail";

// Whether the program path's last part is "sendmail", as a link to the
// program makes it.
bool CalledAsSendmail(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == "sendmail";
}

// --oauth2-login and --oauth2-status: quillo-oauth in the foreground, its
// prompts and status on our output, for the account chosen.
Outcome RunOAuthAction(const CommandLine& line) {
  const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
  const std::string name = loaded ? loaded->account.name : std::string();
  if (!loaded || !loaded->account.settings.UsesOAuth2Login()) {
    throw ConfigurationError(
        FormatText(app_text::kNoOAuthLogin, {name.empty() ? std::string("(none)") : name}));
  }
  const std::optional<std::string> helper = FindOAuthHelper();
  if (!helper) throw OAuthTokenFailed(std::string(app_text::kOAuthHelperMissing));
  const OAuthAction action = line.oauth2Login ? OAuthAction::kLogin : OAuthAction::kStatus;
  const Secret request = OAuthRequestOf(loaded->account.settings, name, action, false,
                                        line.timeout ? TimeLimit(*line.timeout) : kNoTimeLimit);
  const int status = RunOAuthHelper(*helper, request);
  if (status == 0) return {};
  if (status == kOAuthHelperLoginNeeded) {
    throw OAuthLoginNeeded(FormatText(app_text::kOAuthLoginNeeded, {name, name}));
  }
  throw OAuthTokenFailed(FormatText(app_text::kOAuthHelperFailed, {std::to_string(status)}));
}

}  // namespace

int RunProgram(int argc, char** argv, const ProgramStreams& streams) {
  if (argc > 0 && CalledAsSendmail(argv[0])) {
    return RunSendmail(std::vector<std::string>(argv + 1, argv + argc), streams);
  }
  if (argc > 1 && std::string_view(argv[1]) == kSendmailOption) {
    return RunSendmail(std::vector<std::string>(argv + 2, argv + argc), streams);
  }
  std::vector<std::string> arguments(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
  const StringsWipedOnExit wipeArguments(arguments);
  Outcome outcome;
  SendRecord record;
  Reporting reporting;
  try {
    CommandLine line = ParseAndScrub(argc, argv, arguments);
    const StringsWipedOnExit wipePositionals(line.positionals);
    reporting.exitCodes = line.exitCodes;
    reporting.json = line.json;
    reporting.syslog = line.syslog;
    if (line.help) {
      outcome = Show(HelpText(), app_text::kTheHelp, streams);
    } else if (line.version) {
      outcome = Show(VersionText(), app_text::kTheVersion, streams);
    } else if (line.queueRun || line.queueList) {
      outcome = RunQueueCommand(line, ProgramEnvironment::FromProcess(), streams);
    } else if (line.showConfig) {
      const ProgramEnvironment environment = ProgramEnvironment::FromProcess();
      const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
      outcome = Show(ShowConfigText(line, loaded, environment), app_text::kTheSettings, streams);
    } else if (line.check) {
      const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
      const SendRequest request = MakeCheckRequest(line, ProgramEnvironment::FromProcess(),
                                                   loaded ? &loaded->account.settings : nullptr);
      for (const std::string& warning : request.warnings) {
        WriteText(streams.error, "quillo: " + warning + "\n");
      }
      outcome = CheckServer(request, streams);
    } else if (line.oauth2Login || line.oauth2Status) {
      outcome = RunOAuthAction(line);
    } else if (WantsUsageText(line)) {
      outcome = Show(UsageText(), app_text::kTheUsage, streams);
      // Some arguments but not all: MakeRequest refuses the count, so that a
      // script that left one out does not take this for a send.
      if (outcome.code == kSent && !line.positionals.empty()) {
        MakeRequest(line, ProgramEnvironment::FromProcess());
      }
    } else {
      const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
      const SendRequest request = MakeRequest(line, ProgramEnvironment::FromProcess(),
                                              loaded ? &loaded->account.settings : nullptr,
                                              loaded ? loaded->account.name : std::string());
      reporting.sending = !request.dryRun;
      reporting.facts = FactsOf(request);
      for (const std::string& warning : request.warnings) {
        WriteText(streams.error, "quillo: " + warning + "\n");
      }
      outcome = SendMail(request, streams, &record);
    }
  } catch (...) {
    // Only the command line and the request fail here, before anything opens.
    outcome = DescribeFailure(std::current_exception(), FailureContext{});
    if (!reporting.json && !reporting.syslog) reporting = ReportingOf(arguments);
  }
  const int exitCode = ExitCodeOf(outcome, reporting.exitCodes);
  Report(outcome, exitCode, record, reporting, streams);
  return exitCode;
}

}  // namespace quillo
