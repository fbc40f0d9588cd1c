// E-mail addresses: one mailbox (display name and address) and ordered lists
// of them, with the parsers that read header text into them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Text in double quotes, with a backslash before every backslash and double quote.
std::string QuotedString(std::string_view text);

// One mailbox: a display name and the address proper.
class EmailAddressItem {
 public:
  EmailAddressItem() = default;
  EmailAddressItem(std::string_view name, std::string_view address)
      : address_(address), name_(name) {}

  const std::string& Address() const { return address_; }
  void SetAddress(std::string_view address) { address_ = address; }
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = name; }

  // The mailbox as header text.
  std::string Text() const;
  // Empties Name and Address, then parses one mailbox text.
  // Throws EmailParseError ("@ Outside address"); the fields then keep what
  // was gathered before the failure.
  void SetText(std::string_view text);

 private:
  std::string FormatAddressPart() const;

  std::string address_;
  std::string name_;
};

// An ordered list of mailboxes.
class EmailAddressList {
 public:
  // Appends a new empty item and returns it.
  EmailAddressItem& Add();
  std::size_t Count() const { return items_.size(); }
  EmailAddressItem& Items(std::size_t index) { return *items_.at(index); }
  const EmailAddressItem& Items(std::size_t index) const { return *items_.at(index); }
  void Remove(std::size_t index);
  void Clear() { items_.clear(); }

  // Empties the list, then parses an address-list text into items.
  // Throws EmailParseError; the items added before the failure stay.
  void SetAddressesText(std::string_view text);

 private:
  // Adds an item parsed from text; drops it again when it reads back empty or "<>".
  void AddChecked(std::string_view text);

  std::vector<std::unique_ptr<EmailAddressItem>> items_;
};

}  // namespace quillo
