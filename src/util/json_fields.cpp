#include "util/json_fields.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quillo {
namespace {

using nlohmann::json;

// Values deeper than this are refused rather than followed.
constexpr std::size_t kMaxDepth = 32;

// Takes the parser's events without building a tree: the scalar values of
// the top-level object by name, everything deeper only counted.
class TopLevelFields : public nlohmann::json_sax<json> {
 public:
  std::map<std::string, std::string> fields;

  bool null() override { return Scalar("null"); }
  bool boolean(bool value) override { return Scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& text) override { return Scalar(text); }
  bool string(string_t& value) override { return Scalar(value); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& name) override {
    if (depth_ == 1) name_ = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool TopIsObject() const { return topIsObject_; }

 private:
  bool Scalar(const std::string& text) {
    // A lone scalar is no object; a value inside a nested one is skipped.
    if (depth_ == 0) return false;
    if (depth_ == 1) fields[name_] = text;
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0) topIsObject_ = object;
    return ++depth_ <= kMaxDepth;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool topIsObject_ = false;
  std::string name_;
};

}  // namespace

std::optional<std::map<std::string, std::string>> JsonTopLevelFields(std::string_view text) {
  // The parser takes a NUL byte for the end of the input, which would let
  // anything behind one pass unread; no JSON text holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  TopLevelFields reader;
  const bool read = json::sax_parse(text.begin(), text.end(), &reader,
                                    nlohmann::detail::input_format_t::json, true, false);
  if (!read || !reader.TopIsObject()) return std::nullopt;
  return std::move(reader.fields);
}

}  // namespace quillo
