#include "message/body_plan.h"

namespace quillo {

BodyScanResult ScanMessageBody(const Message& message) {
  BodyScan scan;
  if (LineSource* source = message.BodySource()) {
    source->Rewind();
    for (std::string_view block = source->NextBlock(); !block.empty();
         block = source->NextBlock()) {
      scan.Feed(block);
    }
    source->Rewind();
  } else {
    for (std::string_view line : message.Body()) {
      scan.Feed(line);
      scan.Feed("\r\n");
    }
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
  plan.charset = coding.utf8Text == Utf8Text::kUtf8WhenValid && scan.eightBit && scan.utf8
                     ? std::string("UTF-8")
                     : coding.headerCharSet;
  if (plan.charset.empty()) plan.charset = scan.utf8 ? "UTF-8" : "ISO-8859-1";
  if (scan.longLine || !serverTakesEightBit) {
    plan.encoding = BodyEncoding::kQuotedPrintable;
    // Each byte becomes at most three characters, each line of 76 one more
    // "=" and CR LF: an estimate that costs no second pass.
    plan.wireSize = scan.wireSize * 3 + scan.wireSize / 25 + 3;
  } else {
    plan.encoding = BodyEncoding::kEightBit;
  }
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
