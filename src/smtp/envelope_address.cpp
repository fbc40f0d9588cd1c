#include "smtp/envelope_address.h"

#include <cstddef>
#include <vector>

#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace quillo {
namespace {

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAtext(char c) {
  return IsAsciiLetterOrDigit(c) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsHigh(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 || b == 127;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal numbers of 0 to 255 joined by dots.
bool IsIpv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (++parts == 4) return i == text.size();
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

// Groups of one to four hex digits joined by ":", eight in all or fewer
// around one "::"; the last two may be written as an IPv4 address.
bool IsIpv6(std::string_view text) {
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
  }
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && IsHexDigit(text[end])) ++end;
    if (end < text.size() && text[end] == '.') {
      if (!IsIpv4(text.substr(i))) return false;
      groups += 2;
      i = text.size();
      break;
    }
    if (end == i || end - i > 4) return false;
    ++groups;
    i = end;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    if (i + 1 < text.size() && text[i + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      i += 2;
    } else {
      ++i;
      if (i == text.size()) return false;  // a single ":" at the end
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

// Letters, digits and hyphens, starting and ending with a letter or digit.
bool IsLdhString(std::string_view text) {
  if (text.empty() || text.front() == '-' || text.back() == '-') return false;
  for (char c : text) {
    if (!IsAsciiLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

bool IsAddressLiteralContent(std::string_view inside) {
  if (IsIpv4(inside)) return true;
  const std::size_t colon = inside.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view tag = inside.substr(0, colon);
  const std::string_view rest = inside.substr(colon + 1);
  if (EqualsNoCase(tag, "IPv6")) return IsIpv6(rest);
  if (!IsLdhString(tag) || rest.empty()) return false;
  for (char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

// Labels joined by single dots; an ASCII label is letters, digits and
// hyphens not at either end; a label may also hold non-ASCII UTF-8.
bool IsDomainName(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAsciiLetterOrDigit(c) && c != '-' && !IsHigh(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The text for an error message: control characters and bytes that are not
// UTF-8 shown as \xNN, so that the message is one harmless line.
std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = ValidUtf8CharLength(text.substr(i));
    if (length == 0 || (length == 1 && IsControl(text[i])) || text[i] == '\\') {
      const auto b = static_cast<unsigned char>(text[i]);
      if (text[i] == '\\') {
        out += "\\\\";
      } else {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string_view ReasonOf(EnvelopeFault fault) {
  switch (fault) {
    case EnvelopeFault::kEmpty:
      return msg::kEnvelopeEmpty;
    case EnvelopeFault::kEmptyLocalPart:
      return msg::kEnvelopeEmptyLocalPart;
    case EnvelopeFault::kEmptyDomain:
      return msg::kEnvelopeEmptyDomain;
    case EnvelopeFault::kNoAt:
      return msg::kEnvelopeNoAt;
    case EnvelopeFault::kSecondAt:
      return msg::kEnvelopeSecondAt;
    case EnvelopeFault::kOpeningAngle:
      return msg::kEnvelopeOpeningAngle;
    case EnvelopeFault::kClosingAngle:
      return msg::kEnvelopeClosingAngle;
    case EnvelopeFault::kBlank:
      return msg::kEnvelopeBlank;
    case EnvelopeFault::kControl:
      return msg::kEnvelopeControl;
    case EnvelopeFault::kInvalidUtf8:
      return msg::kEnvelopeInvalidUtf8;
    case EnvelopeFault::kUnbalancedQuote:
      return msg::kEnvelopeUnbalancedQuote;
    case EnvelopeFault::kUnbalancedAngle:
      return msg::kEnvelopeUnbalancedAngle;
    case EnvelopeFault::kUnbalancedBracket:
      return msg::kEnvelopeUnbalancedBracket;
    case EnvelopeFault::kTrailingText:
      return msg::kEnvelopeTrailingText;
    case EnvelopeFault::kBadLocalPart:
      return msg::kEnvelopeBadLocalPart;
    case EnvelopeFault::kBadDomain:
      return msg::kEnvelopeBadDomain;
    case EnvelopeFault::kBadAddressLiteral:
      return msg::kEnvelopeBadAddressLiteral;
    case EnvelopeFault::kNameWithoutAngles:
      return msg::kEnvelopeNameWithoutAngles;
  }
  return {};
}

// Faults found at one character rather than over a whole part.
bool IsAtOnePlace(EnvelopeFault fault) {
  switch (fault) {
    case EnvelopeFault::kEmpty:
    case EnvelopeFault::kNoAt:
    case EnvelopeFault::kBadLocalPart:
    case EnvelopeFault::kBadDomain:
    case EnvelopeFault::kBadAddressLiteral:
    case EnvelopeFault::kNameWithoutAngles:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Reads one typed address; positions are offsets into the whole typed text.
class EnvelopeParser {
 public:
  explicit EnvelopeParser(std::string_view text)
      : typed_(text), cleaned_(text), inComment_(text.size(), false), text_(cleaned_) {}

  EnvelopeAddress Parse() {
    std::size_t begin = 0, end = text_.size();
    Trim(begin, end);
    if (begin == end) Fail(EnvelopeFault::kEmpty, begin);
    CheckCharacters(begin, end);
    const std::string comment = BlankOutComments(begin, end);
    Trim(begin, end);

    // The first "<" outside quotes starts the address; before it stands the name.
    std::size_t open = std::string_view::npos;
    ForEachUnquoted(begin, end, [&](std::size_t i) {
      if (text_[i] == '>') Fail(EnvelopeFault::kClosingAngle, i);
      if (text_[i] != '<') return true;
      open = i;
      return false;
    });
    EnvelopeAddress address;
    if (open == std::string_view::npos) {
      CheckNameBeforeAddress(begin, end);
      ParseAddress(begin, end, address);
      // "b@example.org (Bob Smith)": the comment names the mailbox.
      address.displayName_ = comment;
      return address;
    }
    std::size_t close = std::string_view::npos;
    ForEachUnquoted(open + 1, end, [&](std::size_t i) {
      if (text_[i] == '<') Fail(EnvelopeFault::kOpeningAngle, i);
      if (text_[i] != '>') return true;
      close = i;
      return false;
    });
    if (close == std::string_view::npos) Fail(EnvelopeFault::kUnbalancedAngle, open);
    if (close + 1 != end) Fail(EnvelopeFault::kTrailingText, close + 1);
    address.displayName_ = DisplayName(begin, open);
    if (address.displayName_.empty()) address.displayName_ = comment;
    ParseAddress(open + 1, close, address);
    return address;
  }

 private:
  [[noreturn]] void Fail(EnvelopeFault fault, std::size_t position) const {
    const std::string shown = Shown(typed_);
    const std::string message =
        IsAtOnePlace(fault)
            ? FormatText(msg::kEnvelopeAddressAt,
                         {shown, ReasonOf(fault), Shown(typed_.substr(position, 24))})
            : FormatText(msg::kEnvelopeAddress, {shown, ReasonOf(fault)});
    throw EnvelopeAddressError(fault, position, message);
  }

  void Trim(std::size_t& begin, std::size_t& end) const {
    while (begin < end && (text_[begin] == ' ' || text_[begin] == '\t')) ++begin;
    while (end > begin && (text_[end - 1] == ' ' || text_[end - 1] == '\t')) --end;
  }

  // Comments ("(...)", nested, with backslash escapes) that stand outside the
  // address proper become blanks: before "<" or after ">", or, without angle
  // brackets, at either end. One inside the address stays and is refused
  // there. Returns the text of the first, escapes removed, blanks around it
  // gone; "" for none.
  std::string BlankOutComments(std::size_t begin, std::size_t end) {
    struct Span {
      std::size_t open, close;
    };
    std::vector<Span> spans;
    std::size_t angleOpen = std::string_view::npos;
    std::size_t angleClose = std::string_view::npos;
    bool quoted = false;
    // A domain literal may hold "(" and quotes that are neither comment nor
    // quoted string: skipping it keeps the angles found here those the
    // address is read by.
    bool literal = false;
    for (std::size_t i = begin; i < end; ++i) {
      const char c = text_[i];
      if (literal) {
        literal = c != ']';
      } else if (quoted) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == '[') {
        literal = true;
      } else if (c == '<' && angleOpen == std::string_view::npos) {
        angleOpen = i;
      } else if (c == '>' && angleOpen != std::string_view::npos &&
                 angleClose == std::string_view::npos) {
        angleClose = i;
      } else if (c == '(') {
        const std::size_t close = CommentEnd(i, end);
        if (close == std::string_view::npos) break;  // no comment; refused as it is
        spans.push_back({i, close});
        i = close;
      }
    }
    auto blanksOnly = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        if (text_[i] != ' ' && text_[i] != '\t') return false;
      }
      return true;
    };
    std::vector<bool> removable(spans.size(), false);
    if (angleOpen != std::string_view::npos) {
      for (std::size_t k = 0; k < spans.size(); ++k) {
        removable[k] = spans[k].close < angleOpen ||
                       (angleClose != std::string_view::npos && spans[k].open > angleClose);
      }
    } else {
      // Without angle brackets only a comment with nothing but blanks and
      // other such comments between it and an end.
      std::size_t from = begin;
      for (std::size_t k = 0; k < spans.size() && blanksOnly(from, spans[k].open); ++k) {
        removable[k] = true;
        from = spans[k].close + 1;
      }
      std::size_t to = end;
      for (std::size_t k = spans.size(); k-- > 0 && blanksOnly(spans[k].close + 1, to);) {
        removable[k] = true;
        to = spans[k].open;
      }
    }
    std::string first;
    bool found = false;
    for (std::size_t k = 0; k < spans.size(); ++k) {
      if (!removable[k]) continue;
      if (!found) {
        for (std::size_t i = spans[k].open + 1; i < spans[k].close; ++i) {
          if (text_[i] == '\\') ++i;
          first += text_[i];
        }
        found = true;
      }
      for (std::size_t i = spans[k].open; i <= spans[k].close; ++i) {
        cleaned_[i] = ' ';
        inComment_[i] = true;
      }
    }
    return std::string(StripBlanks(first));
  }

  // The ")" that closes the comment opened at open, or npos.
  std::size_t CommentEnd(std::size_t open, std::size_t end) const {
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '(') {
        ++depth;
      } else if (text_[i] == ')' && --depth == 0) {
        return i;
      }
    }
    return std::string_view::npos;
  }

  // "John Smith john@example.org": a name of words, or a quoted one, before an
  // address without the angle brackets that tell them apart; the reason says
  // how to write it. "john doe@example.org" may as well be a local part with
  // a blank, so it keeps the plain blank fault.
  void CheckNameBeforeAddress(std::size_t begin, std::size_t end) const {
    std::size_t lastBlank = std::string_view::npos;
    ForEachUnquoted(begin, end, [&](std::size_t i) {
      if (text_[i] == ' ') lastBlank = i;
      return true;
    });
    if (lastBlank == std::string_view::npos) return;
    std::size_t nameEnd = lastBlank;
    while (nameEnd > begin && text_[nameEnd - 1] == ' ') --nameEnd;
    bool atInName = false;
    bool words = text_[begin] == '"';
    ForEachUnquoted(begin, nameEnd, [&](std::size_t i) {
      atInName = atInName || text_[i] == '@';
      words = words || text_[i] == ' ';
      return true;
    });
    const std::string_view address = text_.substr(lastBlank + 1, end - lastBlank - 1);
    if (atInName || !words || address.find('@') == std::string_view::npos) return;
    const std::string_view name = text_.substr(begin, nameEnd - begin);
    const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
    const std::string reason =
        FormatText(msg::kEnvelopeNameWithoutAngles,
                   {quoted ? std::string(name) : QuotedName(name), std::string(address)});
    throw EnvelopeAddressError(EnvelopeFault::kNameWithoutAngles, nameEnd,
                               FormatText(msg::kEnvelopeAddress, {Shown(typed_), reason}));
  }

  static std::string QuotedName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // Control characters and broken UTF-8 are refused everywhere, quotes or
  // not: a CR or LF would end the command line.
  void CheckCharacters(std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end;) {
      if (IsControl(text_[i])) Fail(EnvelopeFault::kControl, i);
      const std::size_t length = ValidUtf8CharLength(text_.substr(i, end - i));
      if (length == 0) Fail(EnvelopeFault::kInvalidUtf8, i);
      i += length;
    }
  }

  // Calls visit(i) for each character in [begin, end) outside double quotes
  // until it returns false; a backslash inside quotes escapes the next byte.
  template <class Visit>
  void ForEachUnquoted(std::size_t begin, std::size_t end, Visit&& visit) const {
    std::size_t quoteAt = std::string_view::npos;
    for (std::size_t i = begin; i < end; ++i) {
      if (quoteAt != std::string_view::npos) {
        if (text_[i] == '\\')
          ++i;
        else if (text_[i] == '"')
          quoteAt = std::string_view::npos;
        continue;
      }
      if (text_[i] == '"') {
        quoteAt = i;
        continue;
      }
      if (!visit(i)) return;
    }
    if (quoteAt != std::string_view::npos) Fail(EnvelopeFault::kUnbalancedQuote, quoteAt);
  }

  // The name before "<": quoted parts lose their quotes and escapes, blanks
  // around it go.
  std::string DisplayName(std::size_t begin, std::size_t end) const {
    std::string name;
    bool quoted = false;
    bool afterComment = false;  // one blank stands for a comment and the blanks around it
    for (std::size_t i = begin; i < end; ++i) {
      const char c = text_[i];
      if (inComment_[i] || (afterComment && c == ' ' && !name.empty() && name.back() == ' ')) {
        afterComment = true;
        continue;
      }
      afterComment = afterComment && c == ' ';
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && i + 1 < end) {
        name += text_[++i];
      } else {
        name += c;
      }
    }
    return std::string(StripBlanks(name));
  }

  void ParseAddress(std::size_t begin, std::size_t end, EnvelopeAddress& address) const {
    if (begin == end) Fail(EnvelopeFault::kEmpty, begin);
    // Characters that no unquoted part may hold are named first.
    std::size_t at = std::string_view::npos;
    ForEachUnquoted(begin, end, [&](std::size_t i) {
      const char c = text_[i];
      if (c == ' ') Fail(EnvelopeFault::kBlank, i);
      if (c == '<') Fail(EnvelopeFault::kOpeningAngle, i);
      if (c == '>') Fail(EnvelopeFault::kClosingAngle, i);
      if (c == '@') {
        if (at != std::string_view::npos) Fail(EnvelopeFault::kSecondAt, i);
        at = i;
      }
      return true;
    });
    if (at == std::string_view::npos) Fail(EnvelopeFault::kNoAt, begin);
    if (at == begin) Fail(EnvelopeFault::kEmptyLocalPart, at);
    if (at + 1 == end) Fail(EnvelopeFault::kEmptyDomain, at);

    address.localPart_ = LocalPart(begin, at);
    address.domain_ = Domain(at + 1, end);
    address.needsSmtpUtf8_ = !IsAscii(address.localPart_) || !IsAscii(address.domain_);
  }

  std::string LocalPart(std::size_t begin, std::size_t end) const {
    const std::string_view typed = text_.substr(begin, end - begin);
    if (typed.front() != '"') {
      if (!IsDotString(typed)) Fail(EnvelopeFault::kBadLocalPart, begin);
      return std::string(typed);
    }
    // One quoted string that ends right before the "@".
    std::string value;
    for (std::size_t i = 1; i < typed.size(); ++i) {
      if (typed[i] == '\\') {
        value += typed[++i];  // the quote scan has made sure a byte follows
      } else if (typed[i] == '"') {
        if (i + 1 != typed.size()) Fail(EnvelopeFault::kBadLocalPart, begin);
        if (value.empty()) Fail(EnvelopeFault::kEmptyLocalPart, begin);
        return value;
      } else {
        value += typed[i];
      }
    }
    Fail(EnvelopeFault::kUnbalancedQuote, begin);
  }

  std::string Domain(std::size_t begin, std::size_t end) const {
    const std::string_view typed = text_.substr(begin, end - begin);
    const std::size_t open = typed.find('[');
    const std::size_t close = typed.find(']');
    if (open == std::string_view::npos && close == std::string_view::npos) {
      if (typed.find('"') != std::string_view::npos || !IsDomainName(typed))
        Fail(EnvelopeFault::kBadDomain, begin);
      return std::string(typed);
    }
    if (open != 0) Fail(EnvelopeFault::kUnbalancedBracket, begin + std::min(open, close));
    if (close == std::string_view::npos) Fail(EnvelopeFault::kUnbalancedBracket, begin);
    if (close + 1 != typed.size()) Fail(EnvelopeFault::kBadAddressLiteral, begin);
    if (!IsAddressLiteralContent(typed.substr(1, typed.size() - 2)))
      Fail(EnvelopeFault::kBadAddressLiteral, begin);
    return std::string(typed);
  }

  std::string_view typed_;
  std::string cleaned_;  // typed_ with the comments outside the address blanked out
  std::vector<bool> inComment_;
  std::string_view text_;  // cleaned_, which every position indexes alike
};

EnvelopeAddress EnvelopeAddress::Parse(std::string_view text) {
  return EnvelopeParser(text).Parse();
}

std::string EnvelopeAddress::Mailbox() const {
  if (IsDotString(localPart_)) return localPart_ + "@" + domain_;
  std::string out = "\"";
  for (char c : localPart_) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"@" + domain_;
}

std::string EnvelopeAddress::Path() const {
  return "<" + Mailbox() + ">";
}

bool IsDotString(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' ? text[i - 1] == '.' : !IsAtext(c) && !IsHigh(c)) return false;
  }
  return IsValidUtf8(text);
}

}  // namespace quillo
