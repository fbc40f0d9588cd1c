// The command line of the sendmail personality: the options that programs
// which pipe a message into /usr/sbin/sendmail actually give.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "smtp/envelope.h"

namespace quillo {

// What a sendmail command line asks: send standard input, list the queue
// (-bp) or send what it holds (-q).
enum class SendmailMode { kSend, kListQueue, kRunQueue };

struct SendmailLine {
  SendmailMode mode = SendmailMode::kSend;
  std::vector<std::string> recipients;
  bool readRecipients = false;         // -t
  std::optional<std::string> from;     // -f, -r
  std::optional<std::string> name;     // -F: the full name of an added From
  bool ignoreDots = false;             // -i, -oi: a "." line does not end the input
  std::optional<DsnNotify> notify;     // -N
  std::optional<DsnReturn> ret;        // -R
  std::optional<std::string> envid;    // -V
  bool verbose = false;                // -v
  std::optional<std::string> config;   // -C
  std::optional<std::string> account;  // -a, --account
};

// Reads the arguments after the program name. Options come first, each
// value glued ("-fADDR") or as the next argument ("-f ADDR"); flags may be
// grouped ("-ti"); "--" ends them; the rest are recipients. -bm is the mode
// taken, -bp lists the queue and -q alone runs it; -B, -L, -o..., -odb,
// -odi, -oem, -oep and the other -q... are read and ignored. Throws
// UsageError naming the option: an unknown one, a missing or malformed
// value, and the modes -bs and every other -b but -bm and -bp, which this
// program does not serve.
SendmailLine ParseSendmailLine(std::span<const std::string> arguments);

}  // namespace quillo
