// How a message's plain body travels, chosen from one scan of it and from
// what the server takes: as it is, declared 8-bit, or quoted-printable.
#pragma once

#include <cstdint>
#include <string>

#include "message/body_scan.h"
#include "message/header_encoding.h"
#include "message/message.h"

namespace quillo {

enum class BodyEncoding { kAsIs, kEightBit, kQuotedPrintable };

// What the writer declares and does for the body.
struct BodyPlan {
  BodyEncoding encoding = BodyEncoding::kAsIs;
  // The charset label of a body that is not ASCII.
  std::string charset;
  // The body's octets as sent, every line ended by CR LF, before
  // dot-stuffing; for quoted-printable from PlanBody an upper bound, from
  // PlanMessageBody the count.
  uint64_t wireSize = 0;

  bool operator==(const BodyPlan&) const = default;
};

// Scans every block of source from its first line, rewinding it before and
// after; memory stays at what the source holds. Throws what reading throws.
BodyScanResult ScanLineSource(LineSource& source);

// Scans the message's plain body: the scan given with its BodySource, else
// that source from the first line (and back to it afterwards), or its Body
// lines. Throws what reading throws.
BodyScanResult ScanMessageBody(const Message& message);

// ASCII text with lines of at most 998 octets goes as it is, byte for byte.
// A line longer than that always goes quoted-printable; other 8-bit text is
// declared 8-bit when the server takes it (8BITMIME) and goes
// quoted-printable otherwise, so no 8-bit byte reaches a server that did not
// agree to it. The label is the header character set of coding; UTF-8 for
// well-formed UTF-8 where coding lets text choose (the C locale).
BodyPlan PlanBody(const BodyScanResult& scan, bool serverTakesEightBit, const HeaderCoding& coding);

// The plan for the message's plain body (ScanMessageBody) under the header
// coding its headers get (the locale's, through OnInitializeISO). A message
// whose headers the writer does not declare (NoEncode, UU) keeps its body as
// it is, kEightBit only telling the server of an 8-bit body it takes.
BodyPlan PlanMessageBody(const Message& message, bool serverTakesEightBit);

// The charset label of a text with 8-bit bytes under coding, as PlanBody
// labels a body; "" for ASCII text.
std::string CharsetOfText(const BodyScanResult& scan, const HeaderCoding& coding);

// The Content-Type a planned body declares: "text/plain; charset=...".
std::string PlannedContentType(const BodyPlan& plan);
// The Content-Transfer-Encoding a planned body declares; empty for kAsIs.
std::string PlannedTransferEncoding(const BodyPlan& plan);

}  // namespace quillo
