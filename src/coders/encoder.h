// The base of the content encoders: bytes from a stream in, one piece of text
// out. An encoder never adds line breaks of its own; lines belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/stream.h"

namespace quillo {

class Encoder {
 public:
  // The byte count that means "everything up to the end of the stream".
  static constexpr int64_t kEncodeAll = 2147483647;

  virtual ~Encoder() = default;
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Encodes at most byteCount bytes from the stream's current position and
  // leaves the stream just past them. Throws MailError for a byte count the
  // encoder cannot take, StreamError when the stream yields less than it holds.
  virtual std::string Encode(Stream& source, int64_t byteCount = kEncodeAll) = 0;

  // Encodes every byte of text, read in place without a copy.
  std::string Encode(std::string_view text);
};

// Creates a fresh encoder of one class; the value that stands for an encoder class.
using EncoderFactory = std::unique_ptr<Encoder> (*)();

// The factory of EncoderClass, for keeping an encoder class in a field.
template <class EncoderClass>
std::unique_ptr<Encoder> CreateEncoder() {
  return std::make_unique<EncoderClass>();
}

// Encodes text with a new encoder of EncoderClass that lives for this call only.
template <class EncoderClass>
std::string EncodeOnce(std::string_view text) {
  EncoderClass encoder;
  return encoder.Encode(text);
}

// Encodes text with a new encoder made by factory that lives for this call only.
std::string EncodeOnce(EncoderFactory factory, std::string_view text);

}  // namespace quillo
