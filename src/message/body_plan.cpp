#include "message/body_plan.h"

#include "coders/quoted_printable_body_encoder.h"
#include "util/byte_sink.h"

namespace quillo {
namespace {

// The octets the quoted-printable writer sends for the body, counted by
// encoding it: where the soft breaks fall depends on where each =XX does.
uint64_t QuotedPrintableWireSize(const Message& message) {
  CountingSink counter;
  QuotedPrintableBodyEncoder encoder(counter);
  if (LineSource* source = message.BodySource()) {
    source->Rewind();
    for (std::string_view block = source->NextBlock(); !block.empty();
         block = source->NextBlock()) {
      encoder.Feed(block);
    }
    source->Rewind();
  } else {
    for (std::string_view line : message.Body()) {
      encoder.Feed(line);
      encoder.Feed("\r\n");
    }
  }
  encoder.Finish();
  // A body without a line end at its end gets one on the wire.
  return counter.Count() + 2;
}

}  // namespace

BodyScanResult ScanLineSource(LineSource& source) {
  BodyScan scan;
  source.Rewind();
  for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
    scan.Feed(block);
  }
  source.Rewind();
  return scan.Result();
}

BodyScanResult ScanMessageBody(const Message& message) {
  if (LineSource* source = message.BodySource()) {
    if (message.BodySourceScan()) return *message.BodySourceScan();
    return ScanLineSource(*source);
  }
  BodyScan scan;
  for (std::string_view line : message.Body()) {
    scan.Feed(line);
    scan.Feed("\r\n");
  }
  return scan.Result();
}

BodyPlan PlanBody(const BodyScanResult& scan, bool serverTakesEightBit,
                  const HeaderCoding& coding) {
  BodyPlan plan;
  plan.wireSize = scan.wireSize;
  // Text converted to ISO-2022-JP on the way out is 7-bit already.
  if ((!scan.eightBit && !scan.longLine) || coding.transferHeader == HeaderTransfer::iso2022jp) {
    return plan;
  }
  plan.charset = CharsetOfText(scan, coding);
  if (plan.charset.empty()) plan.charset = coding.headerCharSet;
  if (plan.charset.empty()) plan.charset = "UTF-8";
  if (scan.longLine || !serverTakesEightBit) {
    plan.encoding = BodyEncoding::kQuotedPrintable;
    // Without a second pass only a bound is known: each byte becomes at most
    // three characters, and a soft break ("=" CR LF) follows at least 73 of
    // them.
    const uint64_t text = scan.wireSize - 2 * scan.lines;
    plan.wireSize = 3 * text + 3 * (3 * text / 73 + scan.lines) + 2 * scan.lines + 2;
  } else {
    plan.encoding = BodyEncoding::kEightBit;
  }
  return plan;
}

std::string CharsetOfText(const BodyScanResult& scan, const HeaderCoding& coding) {
  if (!scan.eightBit) return {};
  if (coding.utf8Text == Utf8Text::kUtf8WhenValid && scan.utf8) return "UTF-8";
  if (!coding.headerCharSet.empty()) return coding.headerCharSet;
  return scan.utf8 ? "UTF-8" : "ISO-8859-1";
}

BodyPlan PlanMessageBody(const Message& message, bool serverTakesEightBit) {
  const BodyScanResult scan = ScanMessageBody(message);
  if (message.NoEncode() || message.Encoding() != MessageEncoding::meMIME) {
    BodyPlan plan;
    plan.wireSize = scan.wireSize;
    if (scan.eightBit && serverTakesEightBit) plan.encoding = BodyEncoding::kEightBit;
    return plan;
  }
  HeaderCoding coding = ChooseHeaderDefaults();
  message.DoInitializeISO(coding.transferHeader, coding.headerEncoding, coding.headerCharSet);
  BodyPlan plan = PlanBody(scan, serverTakesEightBit, coding);
  // SIZE= promises an upper bound, and the bound PlanBody knows may refuse a
  // body the server would take; the exact count costs a pass but no sending.
  if (plan.encoding == BodyEncoding::kQuotedPrintable)
    plan.wireSize = QuotedPrintableWireSize(message);
  return plan;
}

std::string PlannedContentType(const BodyPlan& plan) {
  return "text/plain; charset=" + plan.charset;
}

std::string PlannedTransferEncoding(const BodyPlan& plan) {
  switch (plan.encoding) {
    case BodyEncoding::kAsIs:
      break;
    case BodyEncoding::kEightBit:
      return "8bit";
    case BodyEncoding::kQuotedPrintable:
      return "quoted-printable";
  }
  return {};
}

}  // namespace quillo
