/*
 * Builds the messages of the program's file errors from the fixed texts, so each exception carries
 * a finished line when thrown. Describe picks the text by role and the reason by error number.
 * InputFileError also keeps the role, path and number as fields.
 */
#include "app/app_errors.h"

#include <cstring>

#include "app/app_texts.h"
#include "app/terminal.h"
#include "util/strings.h"

namespace quillo {
namespace {

std::string Describe(InputFileError::Role role, std::string_view path, int error) {
  // An error number of 0 marks a file that is not regular, since strerror has no such reason.
  const std::string_view why = error == 0 ? app_text::kNotARegularFile : std::strerror(error);
  switch (role) {
    case InputFileError::Role::kBody:
      return FormatText(app_text::kBodyFileUnreadable, {path, why});
    case InputFileError::Role::kHtml:
      return FormatText(app_text::kHtmlFileUnreadable, {path, why});
    case InputFileError::Role::kAttachment:
      return FormatText(app_text::kAttachmentUnreadable, {path, why});
    case InputFileError::Role::kStandardInput:
      return FormatText(app_text::kStandardInputUnreadable, {why});
    // kSpool breaks out of the switch, so the return after it also covers a role outside the
    // enumerators.
    case InputFileError::Role::kSpool:
      break;
  }
  return FormatText(app_text::kSpoolFailed, {path, why});
}

}  // namespace

InputFileError::InputFileError(Role role, std::string_view path, int error)
    : FileOpenError(Describe(role, path, error)), role_(role), path_(path), error_(error) {}

BodyFileChanged::BodyFileChanged() : FileOpenError(std::string(app_text::kBodyFileChanged)) {}

// Attachment paths go through Printable before they enter the text.
AttachmentChanged::AttachmentChanged(std::string_view path)
    : FileOpenError(FormatText(app_text::kAttachmentChanged, {Printable(path)})) {}

AttachmentNameRefused::AttachmentNameRefused(std::string_view path)
    : FileOpenError(FormatText(app_text::kAttachmentNameRefused, {Printable(path)})) {}

// Whole seconds, rounded up: a limit of 1500 ms reads as 2 s, and 1000 ms as 1 s.
BodyInputStalled::BodyInputStalled(std::string_view path, std::chrono::milliseconds limit)
    : FileOpenError(FormatText(app_text::kBodyNothingToRead,
                               {path, std::to_string((limit.count() + 999) / 1000)})) {}

}  // namespace quillo
