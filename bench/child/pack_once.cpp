// One draft of a folder and its upload archive, as the program makes them, for the
// packing benchmarks: pack_once <folder> <drafts folder>. Exit status 0 when both were made.
#include <cstdio>
#include <string>

#include "files/draft_from_paths.h"
#include "files/pack.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kestrum::DraftStore store{.drafts_dir = argv[2], .drafts = {}};
  auto draft = kestrum::draft_from_paths(store, {std::string(argv[1])});
  if (!draft) {
    std::fprintf(stderr, "%s\n", draft.error().debug_string().c_str());
    return 1;
  }
  auto file = kestrum::prepare_upload_file(store.drafts_dir, kestrum::find_draft(store, draft->id).value());
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().debug_string().c_str());
    return 1;
  }
  return 0;
}
