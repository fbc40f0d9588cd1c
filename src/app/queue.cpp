/*
 * Keeps failed messages in a spool and sends them again later. QueueAfterFailure stores a message
 * with the account, host and route words from QueueRoute. RunQueue holds the spool lock, gives up
 * expired and permanently failing entries by moving them to the failed area, removes sent ones and
 * leaves the rest with their last reason. SmtpQueueSender rebuilds a request from each entry's
 * route through the same command-line parser a send uses, and keeps one MailSession across
 * consecutive entries that share account, host and route. ListQueue prints one tab-separated line
 * per entry.
 */
#include "app/queue.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/account.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/command_line.h"
#include "app/send_mail.h"
#include "message/dot_stuffing_writer.h"
#include "net/socket_error_table.h"
#include "smtp/smtp_client.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::size_t kQueueWriteBlock = 64 * 1024;
// The subject a queue run's request carries; the stored message has its own.
constexpr std::string_view kQueuedSubject = "queued";
// The option that needs DSN options beside it, which the envelope holds instead.
constexpr std::string_view kRequireDsn = "--require-dsn";

void Warn(const ProgramStreams& streams, std::string_view text) {
  WriteText(streams.error, "quillo: " + Printable(text) + "\n");
}

std::string Joined(const std::vector<std::string>& words, char separator) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

// Whether the session may carry the next message after this failure: the
// server refused one command and the connection stands (a 421 closes it).
bool SessionSurvives(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RepliesOutOfStep&) {
    return false;
  } catch (const ReplyError& e) {
    return e.Step() != SessionStep::kGreeting && e.Step() != SessionStep::kConnect &&
           e.ReplyCode() != 421;
  } catch (...) {
  }
  return false;
}

class SmtpQueueSender : public QueueSender {
 public:
  SmtpQueueSender(const ProgramEnvironment& environment, const ProgramStreams& streams,
                  bool verbose)
      : environment_(environment), streams_(streams), verbose_(verbose) {}
  ~SmtpQueueSender() override { Close(); }

  QueueAttempt Send(const SpoolEntry& entry, MessageSource& source) override {
    // Entries with the same key share one request and one session; the separators keep ("a", "bc")
    // apart from ("ab", "c").
    std::string key = entry.account + '\0' + entry.host + '\0' + Joined(entry.route, '\0');
    if (key != key_) {
      Close();
      key_ = std::move(key);
      try {
        request_ = std::make_unique<SendRequest>(RequestFor(entry));
      } catch (...) {
        // Cached, so each following entry with the same key gets this outcome without the route
        // being parsed again; an empty context, as no session exists yet.
        openFailure_ = QueueAttempt{false, DescribeFailure(std::current_exception(), {})};
        return *openFailure_;
      }
      for (const std::string& warning : request_->warnings) Warn(streams_, warning);
      // Made here but opened only below, on the first entry that reaches it.
      session_ = std::make_unique<MailSession>(*request_, streams_);
    }
    // One server that cannot be reached is not asked again for each message.
    if (openFailure_) return *openFailure_;
    if (!session_->IsOpen()) {
      try {
        session_->Open();
      } catch (...) {
        // An open failure is cached like a request failure until the key changes or Close runs.
        openFailure_ = QueueAttempt{false, Failed(std::current_exception())};
        session_->Close();
        return *openFailure_;
      }
    }
    try {
      // kStayOpen lets the next entry with the same key use this connection.
      session_->Send(*entry.envelope, source, AfterMessage::kStayOpen);
      return {true, {}};
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      QueueAttempt attempt{false, Failed(failure)};
      // Close gives the next entry with this key a fresh Open.
      if (!SessionSurvives(failure)) session_->Close();
      return attempt;
    }
  }

  // Clearing key_ makes the next Send build the request again; runs from the destructor and at the
  // end of RunQueue.
  void Close() override {
    if (session_) session_->Close();
    session_.reset();
    request_.reset();
    openFailure_.reset();
    key_.clear();
  }

 private:
  // Only reached after the key block has made session_.
  Outcome Failed(const std::exception_ptr& failure) { return session_->Describe(failure); }

  // The request of the command line the entry was queued from, as far as
  // the route keeps it, in the named form: its paths stand for --from and
  // --to, and its account, as the configuration file says now, gives what
  // the command line did not.
  SendRequest RequestFor(const SpoolEntry& entry) const {
    std::vector<std::string> words;
    bool requireDsn = false;
    for (const std::string& word : entry.route) {
      // Kept out of the parsed words because it needs DSN options beside it, which the stored
      // envelope holds; set on the request after MakeRequest instead.
      if (word == kRequireDsn) {
        requireDsn = true;
      } else {
        words.push_back(word);
      }
    }
    if (verbose_) words.emplace_back("--verbose");
    if (!entry.account.empty()) words.insert(words.end(), {"--account", entry.account});
    // Envelope recipients must not be empty (front()). Only the first goes in as --to, so the
    // parser accepts the line; the envelope given to the session carries the addresses.
    words.insert(words.end(),
                 {"--from", entry.envelope->ReversePath().Mailbox(), "--to",
                  entry.envelope->Recipients().front().address.Mailbox(), "--subject",
                  std::string(kQueuedSubject), "--body", std::string(kStandardInputName)});
    if (!entry.host.empty()) words.insert(words.end(), {"--host", entry.host});
    const CommandLine line = ParseCommandLine(words);
    const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
    SendRequest request =
        MakeRequest(line, environment_, loaded ? &loaded->account.settings : nullptr,
                    loaded ? loaded->account.name : std::string());
    request.requireDsn = requireDsn;
    return request;
  }

  const ProgramEnvironment& environment_;
  ProgramStreams streams_;
  bool verbose_;
  std::string key_;
  std::unique_ptr<SendRequest> request_;
  std::unique_ptr<MailSession> session_;
  std::optional<QueueAttempt> openFailure_;
};

std::string RecipientsText(const Envelope& envelope) {
  std::vector<std::string> addresses;
  for (const EnvelopeRecipient& recipient : envelope.Recipients()) {
    addresses.push_back(recipient.address.Mailbox());
  }
  return Joined(addresses, ',');
}

}  // namespace

std::vector<std::string> QueueRoute(const CommandLine& line) {
  // More than six positionals means PASSWORD was given; it is refused so no password is written to
  // the spool.
  if (line.positionals.size() > 6) throw UsageError(std::string(app_text::kQueuePasswordArgument));
  std::vector<std::string> words;
  const auto option = [&words](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    words.emplace_back(name);
    words.push_back(*value);
  };
  const auto flag = [&words](std::string_view name, bool on) {
    if (on) words.emplace_back(name);
  };
  if (line.port) option("--port", std::to_string(*line.port));
  if (line.timeout) option("--timeout", std::to_string(line.timeout->count()));
  option("--config", line.configFile);
  option("--helo", line.heloName);
  flag("--starttls", line.startTls);
  flag("--tls", line.implicitTls);
  option("--ca-file", line.caFile);
  if (line.fingerprint) option("--fingerprint", line.fingerprint->Text());
  flag("--insecure", line.insecure);
  if (line.auth) option("--auth", std::string(MechanismName(*line.auth)));
  // The USER argument is a user name like --user's; its PASSWORD was refused.
  option("--user", line.positionals.size() > 5 ? line.positionals[5] : line.user);
  option("--password-file", line.passwordFile);
  option("--password-command", line.passwordCommand);
  option("--oauth2-token-file", line.oauth2TokenFile);
  option("--oauth2-token-command", line.oauth2TokenCommand);
  flag("--allow-partial", line.allowPartial);
  flag(kRequireDsn, line.requireDsn);
  return words;
}

// The classes whose failure ends in the spool for a later run.
bool IsQueued(const Outcome& outcome) {
  return outcome.failureClass == FailureClass::kTemporary ||
         outcome.failureClass == FailureClass::kQuota;
}

// Message, recipient and permanent failures, and local ones from a route that no longer parses,
// cannot succeed later; the other classes leave the entry queued.
bool GivesUp(const Outcome& outcome) {
  switch (outcome.failureClass) {
    case FailureClass::kMessage:
    case FailureClass::kRecipient:
    case FailureClass::kPermanent:
      return true;
    case FailureClass::kLocal:
      return outcome.localCause == LocalCause::kCommandLine;
    case FailureClass::kNone:
    case FailureClass::kTemporary:
    case FailureClass::kQuota:
    case FailureClass::kCredentials:
    case FailureClass::kUnknownOutcome:
      break;
  }
  return false;
}

// Returns an empty Outcome once the message is stored, so the caller reports success with the path
// in queuedAs; on a storage failure the original class and code stay, and the reason names both
// failures.
Outcome QueueAfterFailure(MessageSource& source, const Envelope& envelope,
                          const SendRequest& request, const Outcome& failed,
                          const ProgramStreams& streams, std::optional<std::string>* queuedAs) {
  try {
    const Spool spool(*request.queue);
    SpoolEntry entry;
    entry.account = request.account;
    entry.host = request.queueHost;
    entry.route = request.queueRoute;
    // Written for a server without 8BITMIME, the bytes suit any server a
    // later run may reach; a body that still needs 8 bits says so.
    Envelope stored = envelope;
    stored.SetBody(source.Prepare(false));
    entry.envelope = std::move(stored);
    const std::string id = spool.Add(std::move(entry), [&source](ByteSink& out) {
      // The spool holds the message bytes without dot-stuffing.
      DotStuffingWriter writer(out, kQueueWriteBlock, DotStuffing::kOff);
      source.Write(writer);
      writer.Finish();
    });
    // Kept for --queue-list and for the expiry message.
    spool.SetReason(id, failed.reason);
    Warn(streams, FormatText(app_text::kQueuedAs, {spool.PathOf(id), failed.reason}));
    if (queuedAs) *queuedAs = spool.PathOf(id);
    return {};
  } catch (const std::exception& e) {
    Outcome outcome = failed;
    outcome.reason = FormatText(app_text::kNotQueued, {failed.reason, Printable(e.what())});
    return outcome;
  }
}

Outcome RunQueue(const Spool& spool, QueueSender& sender, const QueueRunSettings& settings,
                 const ProgramStreams& streams) {
  // A run that finds the lock taken only warns and succeeds, so two overlapping runs do not send
  // the same entry.
  const SpoolLock lock = spool.TryLock();
  if (!lock.Held()) {
    Warn(streams, FormatText(app_text::kQueueRunBusy, {spool.Dir()}));
    return {};
  }
  const auto step = [&settings](QueueStep at) {
    if (settings.onStep) settings.onStep(at);
  };
  std::size_t tried = 0;
  std::size_t notSent = 0;
  // The run's outcome is the class and code of its first message not sent.
  Outcome firstFailure;
  // Only the first failure's class and code become the run's outcome.
  const auto notSentFor = [&](const Outcome& outcome) {
    if (notSent++ == 0) firstFailure = outcome;
  };
  // Counts as not sent; if the move fails the entry stays in the queue and the next run tries it
  // again.
  const auto giveUp = [&](const std::string& id, const Outcome& outcome) {
    notSentFor(outcome);
    try {
      spool.MoveToFailed(id, outcome.reason);
      Warn(streams, FormatText(app_text::kQueueFailed,
                               {spool.PathOf(id), spool.FailedPathOf(id), outcome.reason}));
    } catch (const SpoolError& e) {
      Warn(streams, FormatText(app_text::kQueueStays, {spool.PathOf(id), e.what()}));
    }
  };
  for (const std::string& id : spool.Ids()) {
    ++tried;
    SpoolListing listing;
    std::unique_ptr<MessageSource> source;
    try {
      listing = spool.Read(id);
      source = spool.OpenMessage(id);
    } catch (const SpoolError& e) {
      // An entry that vanished is not counted in tried; any other read failure is, and the entry
      // is given up. With 3 ids of which one is gone, tried ends at 2.
      --tried;
      // Gone meanwhile: a run that went before sent it.
      if (e.Number() == ENOENT) continue;
      ++tried;
      giveUp(id, {kFailedBeforeSession, FailureClass::kLocal,
                  ClassedReason(FailureClass::kLocal,
                                FormatText(app_text::kQueueUnreadable, {e.what()}))});
      continue;
    }
    const SpoolEntry& entry = listing.entry;
    // Checked before sending: an entry past maxAge is never tried. Days in the message: a maxAge
    // of 120 hours gives 5.
    if (spool.Expired(entry.created, settings.maxAge)) {
      const auto days =
          std::chrono::duration_cast<std::chrono::hours>(settings.maxAge).count() / 24;
      // No later run sends it: given up for good.
      const std::string reason =
          FormatText(app_text::kQueueExpired,
                     {std::to_string(days), listing.lastReason.empty()
                                                ? std::string(app_text::kQueueNeverTried)
                                                : listing.lastReason});
      giveUp(id, {kFailedInSession, FailureClass::kPermanent,
                  ClassedReason(FailureClass::kPermanent, reason)});
      continue;
    }
    step(QueueStep::kSending);
    // May reuse the session left open by the entry before.
    const QueueAttempt attempt = sender.Send(entry, *source);
    if (attempt.sent) {
      step(QueueStep::kSent);
      try {
        spool.Remove(id);
      } catch (const SpoolError& e) {
        // Sent, but it stays: the next run sends it again.
        Warn(streams, FormatText(app_text::kQueueStays, {spool.PathOf(id), e.what()}));
      }
      step(QueueStep::kRemoved);
      continue;
    }
    // Given up only for the classes GivesUp names; the rest stay for another run.
    if (GivesUp(attempt.outcome)) {
      giveUp(id, attempt.outcome);
      continue;
    }
    // A failure the next run may overcome: counted, its reason recorded, the entry left in place.
    notSentFor(attempt.outcome);
    try {
      spool.SetReason(id, attempt.outcome.reason);
    } catch (const SpoolError&) {
      // The reason is for the listing; the entry stays all the same.
    }
    Warn(streams, FormatText(app_text::kQueueStays, {spool.PathOf(id), attempt.outcome.reason}));
  }
  // Ends the last session the sender kept open.
  sender.Close();
  if (notSent == 0) return {};
  // With 2 of 5 entries not sent, the reason tells "2" of "5" and the spool directory, under the
  // class of the first failure.
  Outcome outcome = firstFailure;
  outcome.reason =
      ClassedReason(outcome.failureClass,
                    FormatText(app_text::kQueueNotSent,
                               {std::to_string(notSent), std::to_string(tried), spool.Dir()}));
  return outcome;
}

std::unique_ptr<QueueSender> MakeSmtpQueueSender(const ProgramEnvironment& environment,
                                                 const ProgramStreams& streams, bool verbose) {
  return std::make_unique<SmtpQueueSender>(environment, streams, verbose);
}

Outcome ListQueue(const Spool& spool, const ProgramStreams& streams) {
  std::string text;
  const SpoolClock::time_point now = spool.Now();
  for (const SpoolListing& listing : spool.List()) {
    const Envelope& envelope = *listing.entry.envelope;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - listing.entry.created);
    // Each field printable, so no tab or line end but the listing's own.
    text += listing.id + "\t" + AgeText(age) + "\t" + Printable(envelope.ReversePath().Mailbox()) +
            "\t" + Printable(RecipientsText(envelope)) + "\t" + Printable(listing.lastReason) +
            "\n";
  }
  if (const int error = WriteAll(streams.output, text); error != 0) {
    return {kFailedBeforeSession, FailureClass::kLocal,
            ClassedReason(FailureClass::kLocal,
                          FormatText(app_text::kQueueListFailed, {std::strerror(error)}))};
  }
  return {};
}

Outcome RunQueueCommand(const CommandLine& line, const ProgramEnvironment& environment,
                        const ProgramStreams& streams) {
  // The option named in usage errors below.
  const std::string_view option = line.queueRun ? "--queue-run" : "--queue-list";
  if (line.queueRun && line.queueList) throw UsageError(std::string(app_text::kQueueRunAndList));
  if (line.positionals.size() > 1) {
    throw UsageError(
        FormatText(app_text::kQueueOneDir, {option, std::to_string(line.positionals.size())}));
  }
  // The directory comes from the positional first, then --queue, then the account's or [defaults]'
  // queue setting.
  std::optional<std::string> dir = line.queue;
  if (!line.positionals.empty()) {
    dir = line.positionals.front();
  } else if (!dir) {
    // The queue of the account, or of [defaults], in the configuration file.
    const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
    if (loaded && loaded->account.settings.queue) dir = loaded->account.settings.queue->value;
  }
  if (!dir) throw UsageError(FormatText(app_text::kQueueNeedsDir, {option, option}));
  if (line.queueList) return ListQueue(Spool(*dir), streams);
  return RunQueueIn(*dir, environment, streams, line.verbose);
}

Outcome RunQueueIn(const std::string& dir, const ProgramEnvironment& environment,
                   const ProgramStreams& streams, bool verbose) {
  // Default settings: no onStep callback and the default maxAge.
  const std::unique_ptr<QueueSender> sender = MakeSmtpQueueSender(environment, streams, verbose);
  return RunQueue(Spool(dir), *sender, QueueRunSettings{}, streams);
}

}  // namespace quillo
