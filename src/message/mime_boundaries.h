// The fixed boundaries of multipart messages: the message's Content-Type
// announces the outer one, the writer puts them between the parts.
#pragma once

#include <string_view>

namespace quillo {

// Outer boundary of a message with attachments and no related part, and the
// boundary of a message made of text parts only.
inline constexpr std::string_view kMixedBoundary = "=_NextPart_2rfkqzmxsadvnqw3nerasdf";
// Outer boundary of a message with at least one related part (a Content-ID).
inline constexpr std::string_view kRelatedBoundary = "=_NextPart_2relrfksadvnqqzmxw3nerasdf";
// The nested multipart/alternative inside a message with attachments.
inline constexpr std::string_view kAlternativeBoundary = "=_NextPart_2altrfkqzmxsadvnqw3nerasdf";

}  // namespace quillo
