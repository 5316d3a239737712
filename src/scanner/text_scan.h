// Scanning one UTF-8 text: every rule of the table, then the high-entropy test.
#pragma once

#include <string_view>
#include <vector>

#include "scanner/finding.h"

namespace kestrum {

// Findings in the order produced: each rule's matches left to right, rule after rule
// in table order, then the entropy findings left to right. A candidate that overlaps
// any rule's match is never an entropy finding (touching does not count).
std::vector<Finding> scan_text(std::string_view draft_id, std::string_view file_name, std::string_view text,
                               bool can_redact);

}  // namespace kestrum
