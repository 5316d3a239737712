// The history listing as the program answers the page, in a process of its own, for
// bench_history_list: history_list_once <database file>. The running program lists on the
// connection it opened at start-up, whose schema work is long done: the file is opened
// here as that connection is, for reading and writing, without the start-up's migrations
// and their writes. Prints the page JSON; exit status 0 when it was listed.
#include <cstdio>

#include "db/history.h"
#include "db/sqlite.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto db = kestrum::Connection::open(argv[1]);
  if (!db) return 1;
  auto page = kestrum::history_page_json(*db);
  if (!page) return 1;
  return std::fwrite(page->data(), 1, page->size(), stdout) == page->size() ? 0 : 1;
}
