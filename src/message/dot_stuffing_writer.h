// The one filter every byte of a message passes on its way to its sink (the
// connection between DATA and the end-of-data line). It keeps any line of the
// message from being read as that end-of-data line, and it gathers the bytes
// into large writes so that the data phase does not stall on delayed
// acknowledgements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_sink.h"
#include "util/line_list.h"

namespace quillo {

// Whether a line that begins with "." gets one more: on for DATA, off for
// BDAT chunks, whose end is their size and never a line.
enum class DotStuffing { kOn, kOff };

// Filters a byte stream: a line that begins with "." gets one more "." in
// front; a CR LF stays CR LF, while a bare CR or a bare LF becomes CR LF (a
// CR at the end of one write and an LF at the start of the next count as one
// CR LF). A line begins at the first byte written and after every line break.
// The output is gathered and handed to the sink in writes of exactly the
// buffer size, each made once more output follows it; Finish writes the
// rest. Bytes not yet written when the writer is destroyed are dropped.
class DotStuffingWriter {
 public:
  // bufferSize below 1 counts as 1. With DotStuffing::kOff no "." is added;
  // line ends are still made CR LF.
  DotStuffingWriter(ByteSink& sink, std::size_t bufferSize,
                    DotStuffing stuffing = DotStuffing::kOn);
  DotStuffingWriter(const DotStuffingWriter&) = delete;
  DotStuffingWriter& operator=(const DotStuffingWriter&) = delete;

  // Each write passes on the sink's failures when a full buffer is written.
  void Write(std::string_view bytes);
  // The line followed by CR LF.
  void WriteLine(std::string_view line);
  void WriteLines(const LineList& lines);
  void WriteLines(const std::vector<std::string>& lines);
  // A block as a LineSource gives it, whole lines or a piece of a long one:
  // each line goes out as WriteLine would send it alone, a line in pieces as
  // the whole line would (a CR ending the block pairs with nothing that
  // follows). Much cheaper per line than WriteLine.
  void WriteLineBlock(std::string_view block);

  // Writes the gathered bytes followed by trailer, which is not filtered, in
  // one write of the sink; writes nothing when both are empty.
  void Finish(std::string_view trailer = {});

  // Bytes the filter has produced so far, gathered or written.
  uint64_t Produced() const { return produced_; }

 private:
  // Filters bytes into the buffer.
  void Filter(std::string_view bytes);
  // Filter's way for the bytes [p, end), non-empty and without a CR.
  void FilterLfText(const char* p, const char* end);
  void EndLine();
  // Appends output. A full buffer is sent only when more output follows, so
  // that Finish always has bytes to send with its trailer.
  void Put(const char* data, std::size_t size);
  void PutSpilling(const char* data, std::size_t size);

  ByteSink& sink_;
  // bufferSize_ bytes (capacity_, more only for Finish's trailer), of which
  // used_ are gathered output.
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferSize_ = 0;
  std::size_t capacity_;
  std::size_t used_ = 0;
  uint64_t produced_ = 0;
  bool atLineStart_ = true;
  bool stuffing_ = true;
  // The last byte was a CR already put out as CR LF: an LF next belongs to it.
  bool skipLineFeed_ = false;
};

// The writer's filter as a sink, for encoders that write to one.
class FilterSink : public ByteSink {
 public:
  explicit FilterSink(DotStuffingWriter& out) : out_(out) {}
  void Write(std::string_view bytes) override { out_.Write(bytes); }

 private:
  DotStuffingWriter& out_;
};

}  // namespace quillo
