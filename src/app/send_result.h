// The result of a run for machines and logs: the JSON object of --json (its
// form in docs/result.schema.json) and the key=value line of --syslog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/failure.h"
#include "app/send_record.h"

namespace quillo {

// The version of the JSON result's form; a new field keeps it, a changed or
// removed one raises it.
inline constexpr int kResultVersion = 1;

// What the result tells of the request beside the record.
struct ResultFacts {
  std::string host;
  std::string sender;
  std::vector<std::string> recipients;
};

// The JSON object of --json, on one line without its line end. Server texts
// are escaped as JSON escapes them, invalid UTF-8 replaced; an AUTH command
// is kept without its arguments.
std::string ResultJson(const Outcome& outcome, int exitCode, const SendRecord& record);

// The line of --syslog: host, tls, auth, from, recipients, mailsize,
// smtpstatus, smtpmsg, exitcode as key=value, control bytes escaped.
std::string SyslogLine(const Outcome& outcome, int exitCode, const SendRecord& record,
                       const ResultFacts& facts);

// Sends line to the system log (facility mail; info, or err for a failure).
void WriteSyslog(std::string_view line, bool failed);

}  // namespace quillo
