// One queued message apart from its bytes: its envelope, the account it goes
// through, how to reach the server, when it was queued; and the text form
// that heads the entry's file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/envelope.h"

namespace quillo {

using SpoolClock = std::chrono::system_clock;

struct SpoolEntry {
  // When the message was queued; its age counts from here.
  SpoolClock::time_point created;
  // The account the message goes through; "" when none was named.
  std::string account;
  // The server and the options that reach it, as the front end keeps them:
  // opaque words here, never a secret.
  std::string host;
  std::vector<std::string> route;
  // The paths and parameters of MAIL and RCPT. BODY is what the stored
  // bytes need: 8BITMIME or nothing.
  std::optional<Envelope> envelope;
};

// The entry's head: "quillo-queue 1", one "key value" line per field and an
// empty line; the message bytes follow it. Values are kept on one line by
// "%XX" for control bytes and "%".
std::string WriteEntryHead(const SpoolEntry& entry);

// Reads the head at the start of text; returns the entry and sets bodyOffset
// to where the message begins. Throws SpoolError (kMalformed) for a head it
// cannot read, an address that is no path included.
SpoolEntry ReadEntryHead(std::string_view text, std::size_t& bodyOffset);

}  // namespace quillo
