// What a user waits for after dropping a folder with the scanner on, as the program does it,
// for bench_scanner_scan_draft: the draft of the folder and its JSON for the page, then the
// scan of that draft (archives not opened, the default) and its report's JSON.
// draft_scan_once <folder> <drafts folder>; prints the two JSON texts; exit status 0 when
// both were made.
#include <cstdio>
#include <string>

#include "core/json.h"
#include "files/draft_from_paths.h"
#include "scanner/draft_scan.h"

namespace {

bool print(const kestrum::Result<std::string>& text) {
  return text && std::fwrite(text->data(), 1, text->size(), stdout) == text->size() && std::fputc('\n', stdout) != EOF;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kestrum::DraftStore store{.drafts_dir = argv[2], .drafts = {}};
  auto draft = kestrum::draft_from_paths(store, {std::string(argv[1])});
  if (!draft || !print(kestrum::draft_json_text(*draft))) return 1;
  auto prepared = kestrum::find_draft(store, draft->id);
  if (!prepared) return 1;
  auto report = kestrum::scan_draft_content(*prepared, false);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().debug_string().c_str());
    return 1;
  }
  return print(kestrum::scan_report_json_text(*report)) ? 0 : 1;
}
