// The address of MAIL FROM and RCPT TO as one SMTP path built from parsed
// parts, so that nothing a user types can add a parameter to the command.
#pragma once

#include <string>
#include <string_view>

namespace quillo {

// One mailbox as a user types it: "local@domain", optionally inside "<...>",
// optionally after a display name ("Me <me@example.org>",
// "\"Me, Myself\" <me@example.org>"). The local part is dot-separated words or
// one quoted string with backslash escapes; the domain is labels of letters,
// digits and hyphens (UTF-8 allowed) or an address literal ("[192.0.2.1]",
// "[IPv6:2001:db8::1]"). Comments in parentheses may stand outside the
// address ("b@example.org (Bob)", "Bob <b@example.org> (work)"); the first
// names a mailbox that has no name. Only Parse makes one, so every value is a
// valid path.
class EnvelopeAddress {
 public:
  // Reads text; blanks and TABs around it are ignored. Throws
  // EnvelopeAddressError naming the fault and where it was found; a name
  // before an address without angle brackets is kNameWithoutAngles, whose
  // text says how to write it.
  static EnvelopeAddress Parse(std::string_view text);

  // The display name with its quotes and escapes removed; "" when none.
  const std::string& DisplayName() const { return displayName_; }
  // The local part's value, quotes and escapes removed.
  const std::string& LocalPart() const { return localPart_; }
  // The domain name, or the address literal with its brackets.
  const std::string& Domain() const { return domain_; }
  bool IsAddressLiteral() const { return !domain_.empty() && domain_.front() == '['; }
  // Whether the local part or the domain holds non-ASCII text, which needs a
  // server that offers SMTPUTF8.
  bool NeedsSmtpUtf8() const { return needsSmtpUtf8_; }

  // "local@domain" with the local part quoted (quotes and backslashes escaped)
  // exactly when it is not dot-separated words.
  std::string Mailbox() const;
  // "<" Mailbox() ">", what follows "MAIL FROM:" and "RCPT TO:".
  std::string Path() const;

 private:
  EnvelopeAddress() = default;
  friend class EnvelopeParser;

  std::string displayName_;
  std::string localPart_;
  std::string domain_;
  bool needsSmtpUtf8_ = false;
};

// Whether text is dot-separated words of letters, digits, the characters
// !#$%&'*+-/=?^_`{|}~ and non-ASCII UTF-8: a local part that needs no quotes.
bool IsDotString(std::string_view text);

}  // namespace quillo
