// The schema steps open_database runs inside its transaction. Each fails with
// DATABASE_ERROR and leaves rolling back to the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "db/sqlite.h"

namespace kestrum {

Result<void> create_base_tables(Connection& connection);
Result<bool> history_table_exists(Connection& connection);
// The table name is bound as a parameter, never written into the SQL text.
Result<bool> table_has_column(Connection& connection, std::string_view table, std::string_view column);
Result<void> create_history_tables(Connection& connection);
// From the provider-based schema: rows kept, services and statuses mapped.
Result<void> rebuild_history_v4(Connection& connection);
Result<void> rename_provider_kind_column(Connection& connection);
// The take-downs still owed; a no-op where the table exists.
Result<void> create_take_down_table(Connection& connection);
Result<void> record_schema_version(Connection& connection, std::int64_t version, std::string_view applied_at);

}  // namespace kestrum
