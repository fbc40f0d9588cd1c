/*
 * Builds the SMTP envelope of a ready-made message. RawEnvelope takes the sender from SenderText,
 * which reads the request, then the Sender or From header, then the default sender. SettleSender
 * then completes a sender that has no domain. Recipients come from the request and, with
 * readRecipients, from the To, Cc and Bcc fields through FieldAddresses, which resolves local
 * names. AddressPart extracts the address text of one list entry for both paths.
 */
#include "app/raw_envelope.h"

#include <set>
#include <string_view>
#include <vector>

#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/terminal.h"
#include "smtp/envelope_address.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The address of one list entry as a local name or address text: the part
// in angle brackets when there is one ("Root <root>"), else the entry
// without its comments ("root (Cron Daemon)").
std::string AddressPart(std::string_view entry) {
  // Both searches take the last bracket, so "A <x> <y>" yields "y"; when ">" comes before "<", the
  // entry is read as bare text instead.
  const std::size_t open = entry.rfind('<');
  const std::size_t close = entry.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    return std::string(Trim(entry.substr(open + 1, close - open - 1)));
  }
  std::string bare;
  int depth = 0;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    // Inside a comment a backslash skips the next character, so an escaped ")" does not close it;
    // a ")" at depth 0 is kept as text.
    if (c == '\\' && depth > 0) {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      bare += c;
    }
  }
  return std::string(Trim(bare));
}

// The mailboxes of a header field's value, local names resolved.
std::vector<std::string> FieldAddresses(const RawHeaderField& field, const LocalNames& names) {
  std::vector<std::string> addresses;
  for (std::string_view entry : SplitAddressList(field.value)) {
    const std::string part = AddressPart(entry);
    // A non-empty part without "@" is a local name and may resolve to several addresses; anything
    // else, an empty part included, goes to the full parser, whose error is rethrown naming the
    // field and its line.
    if (!part.empty() && part.find('@') == std::string::npos) {
      for (std::string& address : names.Resolve(part)) addresses.push_back(std::move(address));
      continue;
    }
    try {
      addresses.push_back(EnvelopeAddress::Parse(entry).Mailbox());
    } catch (const EnvelopeAddressError& e) {
      throw RawEnvelopeError(FormatText(app_text::kBadHeaderAddress,
                                        {field.name, std::to_string(field.line), e.what()}));
    }
  }
  return addresses;
}

// Uses the first Sender or From field whose list has an entry; with none, the default sender,
// which may be empty and is then refused by SettleSender.
std::string SenderText(const RawMessage& message, const SendRequest& request) {
  if (!request.sender.address.empty()) return request.sender.address;
  for (std::string_view name : {"Sender", "From"}) {
    for (const RawHeaderField* field : message.Fields(name)) {
      const std::vector<std::string_view> entries = SplitAddressList(field->value);
      if (!entries.empty()) return AddressPart(entries.front());
    }
  }
  return request.raw->defaultSender;
}

// A sender without a domain is a local user; providers take only the
// address they issued, which is what rewriteFrom puts in its place.
EnvelopeAddress SettleSender(std::string text, const ReadyMade& raw) {
  if (text.empty()) throw RawEnvelopeError(std::string(app_text::kNoRawSender));
  if (text.find('@') == std::string::npos) {
    if (raw.rewriteFrom && !raw.defaultSender.empty()) {
      text = raw.defaultSender;
    } else if (!raw.localNames.domain.empty()) {
      text += "@" + raw.localNames.domain;
    } else {
      throw LocalNameError(FormatText(app_text::kLocalNameWithoutDomain, {Printable(text)}));
    }
  }
  return EnvelopeAddress::Parse(text);
}

}  // namespace

Envelope RawEnvelope(const RawMessage& message, const SendRequest& request) {
  const ReadyMade& raw = *request.raw;
  Envelope envelope(SettleSender(SenderText(message, request), raw));
  std::vector<std::string> recipients;
  // Request recipients are collected first, so they stay ahead of those read from the headers.
  for (const std::vector<Mailbox>* list : {&request.to, &request.cc, &request.bcc}) {
    for (const Mailbox& mailbox : *list) recipients.push_back(mailbox.address);
  }
  if (raw.readRecipients) {
    for (std::string_view name : {"To", "Cc", "Bcc"}) {
      for (const RawHeaderField* field : message.Fields(name)) {
        for (std::string& address : FieldAddresses(*field, raw.localNames)) {
          recipients.push_back(std::move(address));
        }
      }
    }
  }
  // Exact strings are compared, so "A@x" and "a@x" both stay; each later repeat is dropped.
  std::set<std::string> added;
  for (const std::string& recipient : recipients) {
    if (added.insert(recipient).second) envelope.AddRecipient(EnvelopeAddress::Parse(recipient));
  }
  if (envelope.Recipients().empty()) throw RawEnvelopeError(std::string(app_text::kNoRawRecipient));
  return envelope;
}

}  // namespace quillo
