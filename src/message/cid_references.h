// The cid: references of an HTML text (RFC 2392): the Content-IDs of the
// parts it shows inline, found while the text is read in blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Whether c may stand in a Content-ID as a cid: reference writes it: letters,
// digits and "!#$%*+-./=?^_`{|}~@". A quote, an apostrophe, "&", a blank or
// a bracket ends a reference.
bool IsContentIdCharacter(char c);

// Finds every "cid:" (in any letter case) that begins a URL, not the end of
// a word ("acid:"), and takes the Content-ID characters after it,
// percent-decoded, as one reference; an empty one is none. Looks at the text
// only, so a reference in a style sheet or an attribute counts alike. The
// blocks may cut the text anywhere; memory stays bounded.
class CidReferenceScan {
 public:
  // A longer reference is cut here: no Content-ID of a mail line is longer.
  static constexpr std::size_t kMaxReference = 998;

  void Feed(std::string_view block);
  // The references found once the whole text is fed, in the order of their
  // first appearance, without repeats.
  std::vector<std::string> Finish();

 private:
  // Takes the references of carry_; unless final, keeps the end that a later
  // block may complete.
  void Scan(bool final);
  void Add(std::string_view reference);

  std::string carry_;
  char before_ = '\0';  // the byte before carry_; NUL at the start of the text
  std::vector<std::string> found_;
};

// The references of a whole text.
std::vector<std::string> FindCidReferences(std::string_view html);

}  // namespace quillo
