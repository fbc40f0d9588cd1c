/*
 * Opens the --html file through OpenBodyFile and relabels its failure as the HTML's, then reads
 * every block once to feed both a body scan and a cid: reference scan. It rewinds before and after
 * that pass. CheckInlineReferences then matches the references found against the --inline specs: a
 * reference with no file is a usage error, and a file with no reference is only a warning.
 */
#include "app/html_file.h"

#include <algorithm>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/body_file.h"
#include "app/terminal.h"
#include "message/cid_references.h"
#include "util/strings.h"

namespace quillo {

HtmlInput OpenHtmlFile(const std::string& path, TimeLimit firstDataLimit) {
  HtmlInput html;
  try {
    html.source = OpenBodyFile(path, kBodyFileBlockSize, firstDataLimit);
  } catch (const InputFileError& e) {
    // The same failure is thrown again with role kHtml and its number kept, so the message names
    // the HTML file rather than a body file.
    throw InputFileError(InputFileError::Role::kHtml, path, e.Number());
  }
  BodyScan scan;
  CidReferenceScan references;
  // Rewound first so the pass sees the file from its first block.
  html.source->Rewind();
  for (std::string_view block = html.source->NextBlock(); !block.empty();
       block = html.source->NextBlock()) {
    scan.Feed(block);
    references.Feed(block);
  }
  // Rewound again after the pass, so the next reader of source starts from the first block instead
  // of at the end.
  html.source->Rewind();
  html.scan = scan.Result();
  html.references = references.Finish();
  return html;
}

std::vector<std::string> CheckInlineReferences(const std::vector<std::string>& references,
                                               const std::vector<InlineSpec>& inlines) {
  const auto hasId = [](std::string_view id) {
    return [id](const InlineSpec& spec) { return spec.contentId == id; };
  };
  for (const std::string& reference : references) {
    // A reference must equal a Content-ID exactly: the comparison is case-sensitive and the first
    // reference without a match stops the check.
    if (std::none_of(inlines.begin(), inlines.end(), hasId(reference))) {
      const std::string shown = Printable(reference);
      throw UsageError(FormatText(app_text::kMissingInlinePart, {shown, shown}));
    }
  }
  std::vector<std::string> warnings;
  for (const InlineSpec& spec : inlines) {
    // The reverse check only warns, with one text per unreferenced inline file.
    if (std::find(references.begin(), references.end(), spec.contentId) == references.end()) {
      warnings.push_back(
          FormatText(app_text::kUnreferencedInline, {Printable(spec.path), spec.contentId}));
    }
  }
  return warnings;
}

}  // namespace quillo
