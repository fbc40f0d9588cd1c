/*
 * Turns a SpoolEntry into the text head of its spool file and back. WriteEntryHead writes the
 * magic line, one escaped "key value" line per field and an empty line. ReadEntryHead rebuilds the
 * envelope as "from", "to", "notify" and "orcpt" lines arrive, and reports where the message bytes
 * begin. Anything it cannot read, an unknown key included, throws SpoolError through Malformed.
 */
#include "spool/spool_entry.h"

#include <charconv>
#include <cstdint>

#include "spool/spool.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// ReadEntryHead rejects any head whose first line differs, so a change to the format needs a new
// value here.
constexpr std::string_view kMagic = "quillo-queue 1";

// Bytes below 0x20, 0x7F and "%" itself become "%" and two upper-case hex digits; all else passes
// through, spaces included. For example "a%b" becomes "a%25b" and a newline becomes "%0A".
// Escaping "%" is what makes Unescaped exact.
std::string Escaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    } else {
      text += c;
    }
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void Malformed(std::string_view what) {
  throw SpoolError("", 0, FormatText(msg::kSpoolMalformed, {what}));
}

// Reverses Escaped, so "a%25b" gives "a%b". Each "%" needs two upper-case hex digits after it; a
// "%" in the last two bytes, or a lower-case digit as in "%0a", throws.
std::string Unescaped(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      text += value[i];
      continue;
    }
    const int high = i + 2 < value.size() ? HexValue(value[i + 1]) : -1;
    const int low = i + 2 < value.size() ? HexValue(value[i + 2]) : -1;
    if (high < 0 || low < 0) Malformed("escape");
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

// Writes the set flags in the fixed order success, failure, delay, joined by commas: success and
// delay give "success,delay". Never() wins over any flag.
std::string NotifyText(const DsnNotify& notify) {
  if (notify.Never()) return "never";
  std::string text;
  for (const auto& [on, name] :
       {std::pair{notify.success, "success"}, std::pair{notify.failure, "failure"},
        std::pair{notify.delay, "delay"}}) {
    if (on) text += (text.empty() ? "" : ",") + std::string(name);
  }
  return text;
}

// "never" alone yields a default-constructed DsnNotify. Otherwise each comma-separated word sets
// one flag, and an unknown word throws, an empty one between two commas included.
DsnNotify ParseNotify(std::string_view text) {
  DsnNotify notify;
  if (text == "never") return notify;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view word = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (word == "success") {
      notify.success = true;
    } else if (word == "failure") {
      notify.failure = true;
    } else if (word == "delay") {
      notify.delay = true;
    } else {
      Malformed("notify");
    }
  }
  return notify;
}

// Any std::exception from EnvelopeAddress::Parse becomes Malformed("address"), so callers see one
// kind of failure for a bad head.
EnvelopeAddress ParseAddress(std::string_view text) {
  try {
    return EnvelopeAddress::Parse(text);
  } catch (const std::exception&) {
    Malformed("address");
  }
}

}  // namespace

// entry.envelope must be set, since it is dereferenced unchecked. Each recipient's "notify" and
// "orcpt" lines follow its "to" line, because ReadEntryHead attaches them to the last recipient
// read. created is stored as whole microseconds since the epoch, so finer parts are dropped.
std::string WriteEntryHead(const SpoolEntry& entry) {
  const Envelope& envelope = *entry.envelope;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(entry.created.time_since_epoch());
  std::string text(kMagic);
  text += "\n";
  const auto line = [&text](std::string_view key, std::string_view value) {
    text += std::string(key) + " " + Escaped(value) + "\n";
  };
  line("created", std::to_string(micros.count()));
  if (!entry.account.empty()) line("account", entry.account);
  line("host", entry.host);
  for (const std::string& word : entry.route) line("route", word);
  line("from", envelope.ReversePath().Mailbox());
  for (const EnvelopeRecipient& recipient : envelope.Recipients()) {
    line("to", recipient.address.Mailbox());
    if (recipient.notify) line("notify", NotifyText(*recipient.notify));
    if (recipient.originalRecipient) line("orcpt", recipient.originalRecipient->Mailbox());
  }
  if (envelope.Return()) line("ret", *envelope.Return() == DsnReturn::kFull ? "full" : "hdrs");
  if (envelope.EnvelopeId()) line("envid", *envelope.EnvelopeId());
  if (envelope.Body() == MailBody::kEightBitMime) line("body", "8bitmime");
  text += "\n";
  return text;
}

// The envelope begins at the "from" line, and each later "to" adds a recipient. For "created",
// "account" and "host" a repeated key's last value wins, and "route" lines accumulate in order.
// bodyOffset is set only on success.
SpoolEntry ReadEntryHead(std::string_view text, std::size_t& bodyOffset) {
  SpoolEntry entry;
  std::size_t at = 0;
  // A line needs its newline, so a head cut off before the empty line throws "end of head" instead
  // of reading past text.
  const auto nextLine = [&]() -> std::string_view {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) Malformed("end of head");
    const std::string_view found = text.substr(at, end - at);
    at = end + 1;
    return found;
  };
  if (nextLine() != kMagic) Malformed("first line");
  bool created = false;
  for (std::string_view line = nextLine(); !line.empty(); line = nextLine()) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) Malformed("line");
    const std::string_view key = line.substr(0, blank);
    const std::string value = Unescaped(line.substr(blank + 1));
    Envelope* envelope = entry.envelope ? &*entry.envelope : nullptr;
    const auto lastRecipient = [&]() -> EnvelopeRecipient& {
      if (!envelope || envelope->Recipients().empty()) Malformed(key);
      return envelope->Recipients().back();
    };
    if (key == "created") {
      int64_t micros = 0;
      // The whole value must be a base-10 integer: "12x" stops at "x" and throws. "1500000"
      // becomes 1.5 seconds after the epoch.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), micros);
      if (error != std::errc() || end != value.data() + value.size()) Malformed(key);
      entry.created = SpoolClock::time_point(
          std::chrono::duration_cast<SpoolClock::duration>(std::chrono::microseconds(micros)));
      created = true;
    } else if (key == "account") {
      entry.account = value;
    } else if (key == "host") {
      entry.host = value;
    } else if (key == "route") {
      entry.route.push_back(value);
    } else if (key == "from") {
      // A second "from" is refused, since it would replace the envelope and the recipients read so
      // far.
      if (envelope) Malformed(key);
      entry.envelope.emplace(ParseAddress(value));
    } else if (key == "to") {
      if (!envelope) Malformed(key);
      envelope->AddRecipient(ParseAddress(value));
    } else if (key == "notify") {
      lastRecipient().notify = ParseNotify(value);
    } else if (key == "orcpt") {
      lastRecipient().originalRecipient = ParseAddress(value);
    } else if (key == "ret" && envelope && (value == "full" || value == "hdrs")) {
      envelope->SetReturn(value == "full" ? DsnReturn::kFull : DsnReturn::kHeaders);
    } else if (key == "envid" && envelope && IsEnvelopeIdText(value)) {
      envelope->SetEnvelopeId(value);
    } else if (key == "body" && envelope && value == "8bitmime") {
      envelope->SetBody(MailBody::kEightBitMime);
    } else {
      // A key of a later version is not skipped: what it says may matter.
      Malformed(key);
    }
  }
  if (!created || !entry.envelope || entry.envelope->Recipients().empty()) Malformed("envelope");
  bodyOffset = at;
  return entry;
}

}  // namespace quillo
