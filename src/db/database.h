// Opening the application's database: folders, connection settings, and the
// schema brought to version 5 in one transaction (or left exactly as it was).
#pragma once

#include <filesystem>

#include "core/clock.h"
#include "core/result.h"
#include "db/sqlite.h"

namespace kestrum {

// Creates missing folders (0700) and the file (0600), turns on foreign keys and the
// write-ahead journal, waits up to 5 s for other processes, and migrates older
// schemas. IO_ERROR when a folder cannot be made; DATABASE_ERROR otherwise.
Result<Connection> open_database(const std::filesystem::path& path, const Clock& clock = system_clock());

}  // namespace kestrum
