/*
 * Each observer callback becomes one or more prefixed lines written to fd_ with WriteText, so a
 * failed write is dropped and never stops the session; every client or server text passes through
 * Printable first.
 */
#include "app/transcript_printer.h"

#include <string>

#include "app/terminal.h"

namespace quillo {

void TranscriptPrinter::OnCommand(std::string_view line) {
  WriteText(fd_, "C: " + Printable(line) + "\n");
}

void TranscriptPrinter::OnReply(const Reply& reply) {
  const std::vector<std::string>& lines = reply.Text();
  // A reply without text lines still shows its code, as "S: 250".
  if (lines.empty()) {
    WriteText(fd_, "S: " + Printable(reply.TextCode()) + "\n");
    return;
  }
  std::string shown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Every line but the last gets "-" after the code, so two lines print as "S: 250-..." then "S:
    // 250 ..." in one write.
    const char separator = i + 1 < lines.size() ? '-' : ' ';
    shown += "S: " + Printable(reply.TextCode()) + separator + Printable(lines[i]) + "\n";
  }
  WriteText(fd_, shown);
}

void TranscriptPrinter::OnSecured(const TlsDetails& details) {
  WriteText(fd_, "TLS: " + Printable(details.version) + ", " + Printable(details.cipher) +
                     ", certificate subject: " +
                     (details.peerSubject.empty() ? "none" : Printable(details.peerSubject)) +
                     "\n");
}

void TranscriptPrinter::OnMessage(uint64_t bytes) {
  WriteText(fd_, "C: <message, " + std::to_string(bytes) + " bytes>\n");
}

}  // namespace quillo
