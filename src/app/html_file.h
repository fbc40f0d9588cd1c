// The HTML of --html and the files it shows (--inline): the HTML opened
// before connecting, its cid: references found in the pass that scans it,
// and every reference checked against the inline files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/part_options.h"
#include "message/body_scan.h"
#include "util/line_list.h"
#include "util/time_limit.h"

namespace quillo {

struct HtmlInput {
  std::unique_ptr<LineSource> source;
  // What one pass over the HTML found.
  BodyScanResult scan;
  // The Content-IDs it refers to (cid:), each once.
  std::vector<std::string> references;
};

// Opens the HTML file as a body file is opened (OpenBodyFile: read while the
// message is written, a file that is not regular kept first) and reads it
// once. Throws InputFileError (role kHtml) when it cannot be opened or read.
HtmlInput OpenHtmlFile(const std::string& path, TimeLimit firstDataLimit);

// Throws UsageError naming the first reference no inline file has; returns a
// warning for each inline file that no reference names.
std::vector<std::string> CheckInlineReferences(const std::vector<std::string>& references,
                                               const std::vector<InlineSpec>& inlines);

}  // namespace quillo
