// The queue of the quillo program: what a send that failed for now leaves
// in the spool (--queue), and the runs that send it (--queue-run) and list
// it (--queue-list).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/options.h"
#include "app/request.h"
#include "app/terminal.h"
#include "smtp/envelope.h"
#include "smtp/message_source.h"
#include "spool/spool.h"

namespace quillo {

// The options of a command line that reach the server and say how the
// message goes, as words a queue run reads back; never a secret. Throws
// UsageError for the PASSWORD argument, which a later run cannot have.
std::vector<std::string> QueueRoute(const CommandLine& line);

// Whether a send that failed so is kept for a later run: a temporary
// failure or a quota. Never an unknown outcome: the server may have the
// message, and a second copy is worse than a delay.
bool IsQueued(const Outcome& outcome);

// Whether a queue run gives up on a message that failed so, moving it to
// failed/: the server refused the message, a recipient or the sender for
// good, or the entry's route no longer makes a command line. Anything else
// (credentials, a local fault, an unknown outcome) leaves it for a later run.
bool GivesUp(const Outcome& outcome);

// After a send that failed for now with --queue: stores the message of
// source, written anew for a server without 8BITMIME (a body that needs 8
// bits says so), with its envelope and route and the failure as its last
// reason. Returns success, having written "queued as DIR/ID (reason)" on
// streams.error, and "DIR/ID" in queuedAs when given; or, when it cannot
// be stored, the failure with why not added to its reason.
Outcome QueueAfterFailure(MessageSource& source, const Envelope& envelope,
                          const SendRequest& request, const Outcome& failed,
                          const ProgramStreams& streams,
                          std::optional<std::string>* queuedAs = nullptr);

// One attempt at a queued message.
struct QueueAttempt {
  bool sent = false;
  Outcome outcome;  // when not sent
};

// What a queue run sends through.
class QueueSender {
 public:
  virtual ~QueueSender() = default;
  // Sends one queued message, over the session of the one before when it
  // goes the same way. A failure of the send is returned, not thrown.
  virtual QueueAttempt Send(const SpoolEntry& entry, MessageSource& source) = 0;
  // Ends the open session, if any.
  virtual void Close() = 0;
};

// The moments of a queue run around one entry, for a test that stops the
// run at each.
enum class QueueStep { kSending, kSent, kRemoved };

struct QueueRunSettings {
  std::chrono::seconds maxAge = kDefaultMaxAge;
  // Called at each step; observes.
  std::function<void(QueueStep)> onStep;
};

// Under the spool's lock (another run holding it: a warning, success),
// each entry oldest first: one older than maxAge moves to failed/; else it
// is sent, and removed once the server took it, moved to failed/ after a
// permanent failure, or left with its reason. Each message not sent is a
// warning; the outcome fails when any was not sent. An entry stays in
// place until the server took it, so a run that dies sends it again.
Outcome RunQueue(const Spool& spool, QueueSender& sender, const QueueRunSettings& settings,
                 const ProgramStreams& streams);

// Sends over SMTP with a request made from each entry's route in the
// environment; verbose shows the dialogue.
std::unique_ptr<QueueSender> MakeSmtpQueueSender(const ProgramEnvironment& environment,
                                                 const ProgramStreams& streams, bool verbose);

// One line per entry on streams.output, oldest first: id, age, sender,
// recipients (joined by ","), last reason, separated by tabs.
Outcome ListQueue(const Spool& spool, const ProgramStreams& streams);

// A queue run on dir over SMTP (MakeSmtpQueueSender), for any front end.
Outcome RunQueueIn(const std::string& dir, const ProgramEnvironment& environment,
                   const ProgramStreams& streams, bool verbose);

// --queue-run and --queue-list: the directory from the one argument, else
// --queue. Throws UsageError for none, or more than one.
Outcome RunQueueCommand(const CommandLine& line, const ProgramEnvironment& environment,
                        const ProgramStreams& streams);

}  // namespace quillo
