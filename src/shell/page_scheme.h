// Serves the embedded page files under kestrum://app/ to every web view of a context,
// each with the content security policy as a response header.
#pragma once

#include <span>

#include <webkit2/webkit2.h>

#include "config/page_files.h"

namespace kestrum {

// `files` must outlive the context (it is the program's constant table).
void register_page_scheme(WebKitWebContext* context, std::span<const PageFile> files);

}  // namespace kestrum
