/*
 * Reads mailbox and address-list header text into EmailAddressItem and EmailAddressList, and
 * formats items back into header text. Each parser keeps its unread text in a Remaining, searches
 * it for the first character of a set picked by the current state, handles that character, then
 * cuts the text up to it. SetAddressesText splits the list at commas and semicolons outside quotes
 * and comments, and hands each piece to SetText. AddChecked removes an item again when its Text
 * reads back empty or "<>".
 */
#include "message/email_address.h"

#include <algorithm>

#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The parsing rules count positions from 1 with 0 for "none"; here a position
// is the 0-based index into the remaining text (rule position 1 is index 0)
// and npos stands for "none".
constexpr auto kNone = std::string_view::npos;

// The specials looked for when no state is open; the loop in SetText switches to one of the other
// sets once it is inside a comment, a quote or an address.
constexpr std::string_view kStartSet = "(\"< @\t";
constexpr std::string_view kCommentSet = "()\\";
constexpr std::string_view kQuoteSet = "\"\\";
constexpr std::string_view kBracketedAddressSet = ".>(";
constexpr std::string_view kBareAddressSet = ".( ";
constexpr std::string_view kAddressSet = "\"(@>";
constexpr std::string_view kListSet = ":;(\", \t";

// The remaining text as an owned string, cut from its front as parsing goes on.
class Remaining {
 public:
  explicit Remaining(std::string_view text) : text_(text) {}

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  std::size_t FirstOf(std::string_view set) const { return text_.find_first_of(set); }
  char At(std::size_t i) const { return text_[i]; }
  std::string_view Before(std::size_t i) const { return std::string_view(text_).substr(0, i); }
  // Drops everything up to and including index i.
  void DropThrough(std::size_t i) { text_.erase(0, std::min(i + 1, text_.size())); }
  void DropAt(std::size_t i) { text_.erase(i, 1); }
  void TrimLeftInPlace() { text_ = std::string(TrimLeft(text_)); }

 private:
  std::string text_;
};

// "." is not an atom character, so FormatAddressPart handles a dot on its own.
bool IsAtomChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?_{}|~`").find(c) != kNone;
}

}  // namespace

std::string QuotedString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string EmailAddressItem::Text() const {
  if (name_.empty() || name_ == UpperAscii(address_)) return FormatAddressPart();
  bool plain = true;
  for (char c : name_) plain = plain && (IsAtomChar(c) || c == ' ');
  return (plain ? name_ : QuotedString(name_)) + " " + FormatAddressPart();
}

std::string EmailAddressItem::FormatAddressPart() const {
  if (address_.empty()) return name_.empty() ? "" : "<>";
  std::string_view whole(address_);
  // The last "@" splits the address, and the domain keeps it: "a b@c" gives local "a b" and domain
  // "@c".
  std::size_t at = whole.rfind('@');
  std::string_view local = at == kNone ? whole : whole.substr(0, at);
  std::string_view domain = at == kNone ? std::string_view() : whole.substr(at);

  // odd counts the leading atom characters. "john.doe" stops at the dot and stays plain, while
  // "john doe" stops at the blank and becomes <"john doe"@c>.
  std::size_t odd = 0;
  while (odd < local.size() && IsAtomChar(local[odd])) ++odd;
  if (odd == local.size() || local[odd] == '.') {
    return name_.empty() ? address_ : "<" + address_ + ">";
  }
  return "<" + QuotedString(local) + std::string(domain) + ">";
}

void EmailAddressItem::SetText(std::string_view text) {
  name_.clear();
  address_.clear();
  Remaining r(Trim(text));
  if (r.Empty()) return;
  // With no special character at all, the whole trimmed text is the address: "bob" gives address
  // "bob".
  std::size_t p = r.FirstOf(kStartSet);
  if (p == kNone) {
    address_ = r.Text();
    return;
  }

  int depth = 0;
  bool inQuote = false;
  bool inAddress = false;
  bool bracketed = false;
  bool atSeen = false;
  do {
    const char c = r.At(p);
    // A copy, because DropThrough and DropAt rewrite the string that a view would point into.
    const std::string before(r.Before(p));
    switch (c) {
      case ' ':
      case '\t':
        // Before any "@", a blank ends a word of the display name, which keeps its blank; after an
        // "@", the word goes trimmed into the address.
        if (p > 0) {
          if (atSeen) {
            address_ += Trim(before);
          } else {
            name_ += before;
            name_ += c;
          }
        }
        r.DropThrough(p);
        break;
      case '"':
        if (inQuote) {
          (bracketed ? address_ : name_) += Trim(before);
          r.DropThrough(p);
          inQuote = false;
        } else {
          // A quote opening inside a word: only the quote goes, so the characters
          // in front of it become part of the quoted text.
          inQuote = true;
          // Only the quote is removed, so the quoted text that follows joins the characters
          // already in front of it.
          r.DropAt(p);
        }
        break;
      case '(':
        ++depth;
        // Only the text before the outermost "(" is kept. Inside a comment the search set holds
        // just parentheses and the backslash, so the comment text is skipped.
        if (p > 0 && depth == 1) {
          if (inAddress) {
            address_ += Trim(before);
          } else {
            name_ += before;
          }
        }
        r.DropThrough(p);
        break;
      case ')':
        --depth;
        r.DropThrough(p);
        break;
      case '.':
        if (bracketed) {
          address_ += StripBlanks(Trim(before));
          address_ += '.';
          r.DropThrough(p);
          r.TrimLeftInPlace();
        } else {
          address_ += before;
          address_ += '.';
          r.DropThrough(p);
        }
        break;
      case '<':
        name_ += before;
        name_ = std::string(StripBlanks(Trim(name_)));
        bracketed = true;
        inAddress = true;
        r.DropThrough(p);
        break;
      case '>':
        inAddress = false;
        atSeen = false;
        address_ += StripBlanks(Trim(before));
        r.DropThrough(p);
        break;
      case '@':
        atSeen = true;
        // An "@" after the closing ">" throws; name_ and address_ keep what was gathered up to
        // that point.
        if (!inAddress && bracketed) throw EmailParseError();
        inAddress = true;
        address_ += before;
        address_ += '@';
        r.DropThrough(p);
        break;
      case '\\':
        if (inQuote) {
          std::string& target = inAddress ? address_ : name_;
          target += before;
          // Inside a quote, the character after a backslash is taken as it is. Outside a quote,
          // the backslash and that character are both dropped.
          if (p + 1 < r.Text().size()) target += r.At(p + 1);
        }
        r.DropThrough(p + 1);
        break;
      default:
        break;
    }

    // A comment outranks a quote, which outranks the address states; kStartSet applies only when
    // none of them is open.
    std::string_view set = kStartSet;
    if (depth > 0) {
      set = kCommentSet;
    } else if (inQuote) {
      set = kQuoteSet;
    } else if (atSeen && bracketed) {
      set = kBracketedAddressSet;
    } else if (atSeen) {
      set = kBareAddressSet;
    } else if (inAddress) {
      set = kAddressSet;
    }
    p = r.FirstOf(set);
  } while (p != kNone);

  if (inAddress && !bracketed) address_ += StripBlanks(Trim(r.Text()));
}

EmailAddressItem& EmailAddressList::Add() {
  items_.push_back(std::make_unique<EmailAddressItem>());
  return *items_.back();
}

void EmailAddressList::Remove(std::size_t index) {
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EmailAddressList::AddChecked(std::string_view text) {
  Add().SetText(text);
  const std::string readBack = items_.back()->Text();
  const std::string_view trimmed = Trim(readBack);
  if (trimmed.empty() || trimmed == "<>") items_.pop_back();
}

void EmailAddressList::SetAddressesText(std::string_view text) {
  Clear();
  if (Trim(text).empty()) return;
  Remaining s(text);
  // With no list special, the whole text is one mailbox, added without AddChecked.
  std::size_t p = s.FirstOf(kListSet);
  if (p == kNone) {
    Add().SetText(TrimLeft(text));
    return;
  }

  std::string pending;
  int depth = 0;
  bool inQuote = false;
  do {
    const char c = s.At(p);
    switch (c) {
      case ' ':
      case '\t':
      case '(':
      case ')':
      case '"':
        // Blanks, parentheses and quotes stay in the piece; they only track quote and comment
        // state, so a comma inside either does not split the piece.
        pending += s.Before(p + 1);
        if (c == '"') inQuote = !inQuote;
        if (c == '(') ++depth;
        if (c == ')') --depth;
        s.DropThrough(p);
        break;
      case ',':
        pending += s.Before(p);
        AddChecked(pending);
        pending.clear();
        s.DropThrough(p);
        break;
      case ':':
        // A colon ends a group name, which is thrown away.
        pending.clear();
        s.DropThrough(p);
        break;
      case ';':
        pending += s.Before(p);
        // A semicolon ends a group. Its last piece is added through SetText without the read-back
        // check that AddChecked makes.
        if (!Trim(pending).empty()) {
          Add().SetText(TrimLeft(pending));
          pending.clear();
        }
        s.DropThrough(p);
        break;
      case '\\':
        // The backslash and the character after it stay in the piece for SetText to interpret.
        pending += s.Before(std::min(p + 2, s.Text().size()));
        s.DropThrough(p + 1);
        break;
      default:
        break;
    }
    p = s.FirstOf(depth > 0 ? kCommentSet : inQuote ? kQuoteSet : kListSet);
  } while (p != kNone);

  // The text after the last separator becomes the final item, unless both it and the pending piece
  // are blank.
  if (Trim(pending).empty() && Trim(s.Text()).empty()) return;
  pending += s.Text();
  AddChecked(TrimLeft(pending));
}

}  // namespace quillo
