#include "files/zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/cpus.h"
#include "core/error_catalogue.h"
#include "files/entry_compressor.h"
#include "files/user_file.h"

namespace kestrum {
namespace {

constexpr zip_uint16_t kDosTimeMidnight = 0;
constexpr zip_uint16_t kDosDate1980January1 = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kUnixRegularOwnerReadWrite = 0100600;
constexpr zip_uint32_t kDeflateLevel = 6;
constexpr unsigned kMaxDeflateThreads = 8;

std::string libzip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

struct ZipWriter::State {
  zip_t* archive = nullptr;
  std::filesystem::path path;
  // The first failure met while libzip pulled file contents; it decides the result.
  std::optional<AppError> read_failure;
  // Small entries, deflated ahead on worker threads once the archive is finished.
  std::vector<EntryInput> ahead_inputs;
  std::unique_ptr<EntryCompressor> compressor;

  ~State() {
    if (archive != nullptr) zip_discard(archive);
  }
};

namespace {

// The commands every content source answers alike; `content` owns its zip_error_t.
template <class Content>
zip_int64_t common_command(Content* content, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&content->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&content->error);
      delete content;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&content->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A libzip source over `content`, which it then owns (null on failure, content freed).
template <class Content>
zip_source_t* make_source(zip_t* archive, zip_source_callback callback, Content* content) {
  zip_error_init(&content->error);
  zip_source_t* source = zip_source_function(archive, callback, content);
  if (source == nullptr) {
    zip_error_fini(&content->error);
    delete content;
  }
  return source;
}

// One file's content, opened only when libzip reads it, so that thousands of entries
// never hold thousands of descriptors.
struct FileContent {
  std::filesystem::path path;
  std::optional<AppError>* failure;
  UniqueFd fd;
  std::uint64_t remaining = 0;  // the size when opened: a file growing meanwhile is not read without end
  zip_error_t error{};

  zip_int64_t fail_with(AppError app_error, int zip_code) {
    if (!*failure) *failure = std::move(app_error);
    zip_error_set(&error, zip_code, 0);
    return -1;
  }
};

zip_int64_t file_content_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* content = static_cast<FileContent*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      auto opened = open_regular_file(content->path);
      if (!opened) return content->fail_with(std::move(opened).error(), ZIP_ER_OPEN);
      content->fd = std::move(opened->fd);
      content->remaining = static_cast<std::uint64_t>(opened->status.st_size);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, content->remaining));
      if (want == 0) return 0;
      ssize_t got;
      do {
        got = ::read(content->fd.get(), data, want);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return content->fail_with(io_error_from_errno("read", content->path, errno), ZIP_ER_READ);
      content->remaining -= static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      content->fd = UniqueFd();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &content->error);
      if (st == nullptr) return -1;
      struct stat status {};
      if (::lstat(content->path.c_str(), &status) != 0) {
        return content->fail_with(io_error_from_errno("lstat", content->path, errno), ZIP_ER_READ);
      }
      zip_stat_init(st);
      // A known size below 4 GiB keeps libzip from reserving ZIP64 fields.
      st->size = static_cast<zip_uint64_t>(status.st_size);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    default:
      return common_command(content, data, length, command);
  }
}

// An entry deflated ahead: libzip copies the deflated bytes as they are.
struct AheadContent {
  ZipWriter::State* state;
  std::size_t slot;
  const DeflatedEntry* entry = nullptr;
  std::size_t position = 0;
  zip_error_t error{};
};

zip_int64_t ahead_content_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* content = static_cast<AheadContent*>(user);
  switch (command) {
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &content->error);
      if (st == nullptr) return -1;
      if (content->entry == nullptr) {
        auto entry = content->state->compressor->wait(content->slot);
        if (!entry) {
          if (!content->state->read_failure) content->state->read_failure = std::move(entry).error();
          zip_error_set(&content->error, ZIP_ER_READ, 0);
          return -1;
        }
        content->entry = *entry;
      }
      zip_stat_init(st);
      st->size = content->entry->size;
      st->comp_size = content->entry->deflated_size;
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = content->entry->crc;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      content->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::string& deflated = content->entry->deflated;
      std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(length, deflated.size() - content->position));
      std::memcpy(data, deflated.data() + content->position, want);
      content->position += want;
      return static_cast<zip_int64_t>(want);
    }
    case ZIP_SOURCE_CLOSE:
      content->state->compressor->release(content->slot);
      return 0;
    default:
      return common_command(content, data, length, command);
  }
}

}  // namespace

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return fail(io_error("create archive " + path.string() + ": " + libzip_error_text(code)));
  auto state = std::make_unique<State>();
  state->archive = archive;
  state->path = path;
  return ZipWriter(std::move(state));
}

Result<void> ZipWriter::add_entry(std::string_view name, zip_source_t* source) {
  zip_t* archive = state_->archive;
  if (source == nullptr) return fail(archive_error(std::string("source: ") + zip_strerror(archive)));
  std::string name_text(name);
  zip_int64_t index = zip_file_add(archive, name_text.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return fail(archive_error("add " + name_text + ": " + zip_strerror(archive)));
  }
  auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(archive, entry, kDosTimeMidnight, kDosDate1980January1, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, kUnixRegularOwnerReadWrite << 16) != 0) {
    return fail(archive_error("entry " + name_text + ": " + zip_strerror(archive)));
  }
  return {};
}

Result<void> ZipWriter::add_ahead(std::string_view name, EntryInput input) {
  auto* content = new AheadContent{
      .state = state_.get(), .slot = state_->ahead_inputs.size(), .entry = nullptr, .position = 0, .error = {}};
  KESTRUM_TRY(add_entry(name, make_source(state_->archive, ahead_content_callback, content)));
  state_->ahead_inputs.push_back(std::move(input));
  return {};
}

Result<void> ZipWriter::add_file(std::string_view name, const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return fail(io_error_from_errno("lstat", path, errno));
  if (S_ISLNK(status.st_mode)) return fail(link_rejected_error());
  // Opened now only to report an unreadable file in entry order; read again at finish.
  auto opened = KESTRUM_TRY(open_regular_file(path));
  auto size = static_cast<std::uint64_t>(opened.status.st_size);
  if (size <= kDeflateAheadMaxEntryBytes)
    return add_ahead(name, EntryInput{.path = path, .bytes = {}, .size_hint = size});
  auto* content =
      new FileContent{.path = path, .failure = &state_->read_failure, .fd = {}, .remaining = 0, .error = {}};
  return add_entry(name, make_source(state_->archive, file_content_callback, content));
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  if (bytes.size() <= kDeflateAheadMaxEntryBytes) {
    return add_ahead(name, EntryInput{.path = {}, .bytes = bytes, .size_hint = bytes.size()});
  }
  return add_entry(name, zip_source_buffer(state_->archive, bytes.data(), bytes.size(), 0));
}

Result<void> ZipWriter::finish() {
  zip_t* archive = state_->archive;
  if (!state_->ahead_inputs.empty()) {
    const auto threads = std::clamp(static_cast<unsigned>(usable_cpu_count()), 1u, kMaxDeflateThreads);
    state_->compressor = std::make_unique<EntryCompressor>(std::move(state_->ahead_inputs), threads);
  }
  if (zip_close(archive) != 0) {
    if (state_->read_failure) return fail(std::move(*state_->read_failure));
    zip_error_t* error = zip_get_error(archive);
    std::string cause = std::string("close: ") + zip_error_strerror(error);
    // A failure the system reported (a full disk, a file size limit) is the file system's.
    if (zip_error_system_type(error) == ZIP_ET_SYS) return fail(io_error(std::move(cause)));
    return fail(archive_error(std::move(cause)));
  }
  state_->archive = nullptr;
  // libzip gives the new file the process's default mode; the archive holds the user's files.
  if (::chmod(state_->path.c_str(), 0600) != 0) return fail(io_error_from_errno("chmod", state_->path, errno));
  return {};
}

}  // namespace kestrum
