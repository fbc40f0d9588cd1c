// A compact list of text lines: all bytes in one buffer, each line a span of
// it. A message body of a million lines costs one allocation for the text and
// one for the spans, not one per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class LineList {
 public:
  LineList() = default;
  LineList(std::initializer_list<std::string_view> lines);

  std::size_t Count() const { return spans_.size(); }
  bool Empty() const { return spans_.empty(); }
  std::string_view operator[](std::size_t index) const {
    const Span& s = spans_[index];
    return std::string_view(storage_.data() + s.offset, s.length);
  }

  void Add(std::string_view line);
  void Clear();
  // Replaces the content with the given lines.
  void Assign(const std::vector<std::string>& lines);

  // Takes a buffer whole, for callers that cut lines out of it in place with
  // AddSpan; the previous content is dropped.
  void AdoptBuffer(std::string storage);
  // Takes a text whole and cuts it into lines in place, replacing the content:
  // CR LF, a lone CR and a lone LF each end a line (LF CR is two ends); a last
  // line without an end counts; an end at the very end adds no empty line.
  void AdoptText(std::string text);
  // Adds the line storage[offset, offset + length) of the adopted buffer.
  void AddSpan(std::size_t offset, std::size_t length) { spans_.push_back({offset, length}); }
  void Reserve(std::size_t lines) { spans_.reserve(lines); }
  // The buffer that the lines point into.
  std::string_view Storage() const { return storage_; }

  std::vector<std::string> ToVector() const;
  bool operator==(const LineList& other) const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const LineList* list, std::size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    const LineList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, spans_.size()); }

 private:
  struct Span {
    std::size_t offset;
    std::size_t length;
  };
  std::string storage_;
  std::vector<Span> spans_;
};

// The offset of the first CR or LF in text; its size when it holds neither.
std::size_t FindLineEnd(std::string_view text);

// Lines that arrive as blocks of text, for a text too large to hold at once:
// CR LF, a lone CR and a lone LF end lines, as for LineList::AdoptText. A
// block ends with the end of its last line, except that a line longer than
// the source's block size comes in pieces: blocks of at most the block size
// that hold no line end and end inside it; so no such line is ever held
// whole. A CR that ends a block is a whole line end: its LF, if any, is never
// left for the next block. The last block ends with a line end.
class LineSource {
 public:
  virtual ~LineSource() = default;

  // Starts again at the first line. Throws what reading throws (a source
  // that cannot go back throws StreamError once it has handed out a block).
  virtual void Rewind() = 0;
  // The next block, valid until the next call; empty after the last one.
  // Throws what reading throws.
  virtual std::string_view NextBlock() = 0;
};

}  // namespace quillo
