#include "files/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/cpus.h"
#include "core/error_catalogue.h"
#include "core/file_system.h"
#include "files/entry_compressor.h"
#include "files/user_file.h"

namespace kestrum {
namespace {

// 1980-01-01 00:00 in local time, as libzip stores entry times: as a time_t that it writes
// back as the local DOS date and time. Converting the DOS date for each entry would read
// the time zone file again each time.
std::time_t dos_epoch_local() {
  std::tm time{};
  time.tm_isdst = -1;
  time.tm_year = 80;
  time.tm_mday = 1;
  return std::mktime(&time);
}
constexpr zip_uint32_t kUnixRegularOwnerReadWrite = 0100600;
constexpr zip_uint32_t kDeflateLevel = 6;
constexpr unsigned kMaxDeflateThreads = 8;

}  // namespace

struct ZipWriter::State {
  zip_t* archive = nullptr;
  std::filesystem::path path;
  // The first failure met while libzip pulled file contents; it decides the result.
  std::optional<AppError> read_failure;
  // The first failure writing the archive file itself.
  std::optional<AppError> write_failure;
  // Set when an entry failed halfway: the archive is not finished after that.
  std::optional<AppError> broken;
  // Small entries, deflated ahead on worker threads once the archive is finished.
  std::vector<EntryInput> ahead_inputs;
  std::unique_ptr<EntryCompressor> compressor;
  std::time_t entry_time = dos_epoch_local();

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

// An entry deflated ahead: libzip copies the deflated pieces as they are, releasing each
// once copied. Its size and CRC are known once the last piece was copied; libzip asks
// for them again then, before it rewrites the entry's header.
struct AheadContent {
  ZipWriter::State* state = nullptr;
  std::size_t slot = 0;
  std::size_t piece = 0;
  const DeflatedPiece* current = nullptr;
  std::size_t position = 0;  // in the current piece
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool finished = false;
  zip_error_t error{};

  // The next piece, or false after a failure (recorded for finish()).
  bool next_piece() {
    auto waited = state->compressor->wait(slot, piece);
    if (!waited) {
      if (!state->read_failure) state->read_failure = std::move(waited).error();
      zip_error_set(&error, ZIP_ER_READ, 0);
      return false;
    }
    current = *waited;
    position = 0;
    return true;
  }
  void piece_copied() {
    crc = piece == 0 ? current->crc
                     : static_cast<std::uint32_t>(crc32_combine(crc, current->crc, static_cast<z_off_t>(current->size)));
    size += current->size;
    finished = current->last;
    state->compressor->release(slot, piece);
    current = nullptr;
    ++piece;
  }
};

zip_int64_t ahead_content_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* content = static_cast<AheadContent*>(user);
  switch (command) {
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &content->error);
      if (st == nullptr) return -1;
      // Before the data: the size the entry has (a file's when it was opened for its first
      // piece), which decides whether libzip reserves ZIP64 fields. After it: what was packed.
      if (!content->finished && content->piece == 0 && content->current == nullptr && !content->next_piece()) return -1;
      zip_stat_init(st);
      st->size = content->finished ? content->size : content->state->compressor->entry_size(content->slot);
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
      if (content->finished) {
        st->crc = content->crc;
        st->valid |= ZIP_STAT_CRC;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      zip_uint64_t copied = 0;
      while (copied < length && !content->finished) {
        if (content->current == nullptr && !content->next_piece()) return -1;
        const std::string& deflated = content->current->deflated;
        const std::size_t want =
            static_cast<std::size_t>(std::min<zip_uint64_t>(length - copied, deflated.size() - content->position));
        std::memcpy(out + copied, deflated.data() + content->position, want);
        content->position += want;
        copied += want;
        if (content->position == deflated.size()) content->piece_copied();
      }
      return static_cast<zip_int64_t>(copied);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    default:
      return common_command(content, data, length, command);
  }
}

// The archive file itself, written in place through the file facade: it is 0600 from its
// creation (no temporary file with the process's default mode), and a refused write
// (a full disk, a file-size limit) is reported with the system's reason. Writes are
// gathered in a buffer and the write position is kept here: libzip writes each entry's
// header, its data, then the header again, and would otherwise make a system call for
// each of those steps.
struct ArchiveOutput {
  static constexpr std::size_t kBufferBytes = 512u << 10;

  ZipWriter::State* state = nullptr;
  UniqueFd fd;
  std::uint64_t read_position = 0;
  std::string buffer;              // the bytes of [buffer_start, buffer_start + buffer.size())
  std::uint64_t buffer_start = 0;
  std::uint64_t position = 0;      // where the next write goes
  std::uint64_t end = 0;           // the archive's size, buffered bytes included
  std::uint64_t file_offset = 0;   // the descriptor's own offset
  zip_error_t error{};

  zip_int64_t fail_with(std::string_view what, int zip_code) {
    return fail_with(io_error_from_errno(what, state->path, errno), zip_code);
  }
  zip_int64_t fail_with(AppError app_error, int zip_code) {
    if (!state->write_failure) state->write_failure = std::move(app_error);
    zip_error_set(&error, zip_code, 0);
    return -1;
  }

  Result<void> write_at(std::uint64_t offset, std::string_view bytes) {
    if (file_offset != offset) {
      if (file_system().lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return fail(io_error_from_errno("seek", state->path, errno));
      }
      file_offset = offset;
    }
    KESTRUM_TRY(write_all(fd.get(), bytes, state->path));
    file_offset += bytes.size();
    return {};
  }
  Result<void> flush() {
    if (buffer.empty()) return {};
    KESTRUM_TRY(write_at(buffer_start, buffer));
    buffer_start += buffer.size();
    buffer.clear();
    return {};
  }
  Result<void> write(std::string_view bytes) {
    const bool inside = position >= buffer_start && position <= buffer_start + buffer.size();
    if (!inside || position + bytes.size() > buffer_start + kBufferBytes) {
      KESTRUM_TRY(flush());
      buffer_start = position;
      if (bytes.size() >= kBufferBytes) {
        KESTRUM_TRY(write_at(position, bytes));
        buffer_start = position + bytes.size();
      }
    }
    if (buffer_start <= position && position < buffer_start + kBufferBytes) {
      const auto offset = static_cast<std::size_t>(position - buffer_start);
      if (offset + bytes.size() > buffer.size()) buffer.resize(offset + bytes.size());
      std::memcpy(buffer.data() + offset, bytes.data(), bytes.size());
    }
    position += bytes.size();
    end = std::max(end, position);
    return {};
  }
};

zip_int64_t archive_output_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* output = static_cast<ArchiveOutput*>(user);
  FileSystem& files = file_system();
  const int fd = output->fd.get();
  switch (command) {
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &output->error);
      if (st == nullptr) return -1;
      if (auto flushed = output->flush(); !flushed) return output->fail_with(std::move(flushed).error(), ZIP_ER_WRITE);
      struct stat status {};
      if (files.fstat(fd, &status) != 0) return output->fail_with("stat", ZIP_ER_READ);
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(status.st_size);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      output->read_position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (auto flushed = output->flush(); !flushed) return output->fail_with(std::move(flushed).error(), ZIP_ER_WRITE);
      const ssize_t got = files.pread(fd, data, length, static_cast<off_t>(output->read_position));
      if (got < 0) return output->fail_with("read", ZIP_ER_READ);
      output->read_position += static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t position =
          zip_source_seek_compute_offset(output->read_position, output->end, data, length, &output->error);
      if (position < 0) return -1;
      output->read_position = static_cast<std::uint64_t>(position);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(output->read_position);
    case ZIP_SOURCE_BEGIN_WRITE:
      if (files.ftruncate(fd, 0) != 0 || files.lseek(fd, 0, SEEK_SET) != 0) {
        return output->fail_with("truncate", ZIP_ER_WRITE);
      }
      output->buffer.clear();
      output->buffer_start = output->position = output->end = output->file_offset = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      auto written = output->write(std::string_view(static_cast<const char*>(data), length));
      if (!written) return output->fail_with(std::move(written).error(), ZIP_ER_WRITE);
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &output->error);
      if (args == nullptr) return -1;
      const std::int64_t base = args->whence == SEEK_SET   ? 0
                                : args->whence == SEEK_CUR ? static_cast<std::int64_t>(output->position)
                                : args->whence == SEEK_END ? static_cast<std::int64_t>(output->end)
                                                           : -1;
      if (base < 0 || base + args->offset < 0) {
        zip_error_set(&output->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      output->position = static_cast<std::uint64_t>(base + args->offset);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(output->position);
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // What was written stays: a failed archive is left for the start-up clean-up.
      if (auto flushed = output->flush(); !flushed) return output->fail_with(std::move(flushed).error(), ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_REMOVE:
      if (files.unlink(output->state->path) != 0) return output->fail_with("remove", ZIP_ER_REMOVE);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&output->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&output->error);
      delete output;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      zip_error_set(&output->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  const int raw = file_system().open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return fail(io_error_from_errno("create archive", path, errno));
  UniqueFd fd(raw);
  // A file that was already there keeps its own mode through O_TRUNC.
  if (::fchmod(fd.get(), 0600) != 0) return fail(io_error_from_errno("chmod", path, errno));
  auto state = std::make_unique<State>();
  state->path = path;
  auto* output = new ArchiveOutput();
  output->state = state.get();
  output->fd = std::move(fd);
  zip_error_init(&output->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(archive_output_callback, output, &error);
  if (source == nullptr) {
    zip_error_fini(&output->error);
    delete output;
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(archive_error("archive output: " + cause));
  }
  state->archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (state->archive == nullptr) {
    zip_source_free(source);
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (state->write_failure) return fail(std::move(*state->write_failure));
    return fail(archive_error("open archive: " + cause));
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(state));
}

Result<void> ZipWriter::usable() const {
  if (state_->broken) return fail(*state_->broken);
  return {};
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
      zip_file_set_mtime(archive, entry, state_->entry_time, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, kUnixRegularOwnerReadWrite << 16) != 0) {
    // The entry was added with other settings: take it out again (its source goes with
    // it) and refuse to finish an archive that lost an entry.
    AppError error = archive_error("entry " + name_text + ": " + zip_strerror(archive));
    zip_delete(archive, entry);
    state_->broken = error;
    return fail(std::move(error));
  }
  return {};
}

Result<void> ZipWriter::add_ahead(std::string_view name, EntryInput input) {
  // The slot is taken before the entry exists and given back if it is not added, so every
  // entry in the archive has its input and no input is left without an entry.
  const std::size_t slot = state_->ahead_inputs.size();
  state_->ahead_inputs.push_back(std::move(input));
  auto* content = new AheadContent();
  content->state = state_.get();
  content->slot = slot;
  auto added = add_entry(name, make_source(state_->archive, ahead_content_callback, content));
  if (!added) state_->ahead_inputs.pop_back();
  return added;
}

Result<void> ZipWriter::add_file(std::string_view name, const std::filesystem::path& path) {
  KESTRUM_TRY(usable());
  // Nothing is opened yet: each file is opened once, when its entry is deflated.
  return add_ahead(name, EntryInput{.path = path, .bytes = {}});
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  KESTRUM_TRY(usable());
  return add_ahead(name, EntryInput{.path = {}, .bytes = bytes});
}

Result<void> ZipWriter::check_files_added() const {
  for (const EntryInput& input : state_->ahead_inputs) {
    if (!input.path.empty()) KESTRUM_TRY(open_regular_file(input.path));
  }
  return {};
}

Result<void> ZipWriter::finish() {
  KESTRUM_TRY(usable());
  zip_t* archive = state_->archive;
  if (!state_->ahead_inputs.empty()) {
    // One CPU gains nothing from a worker: the writer then deflates each piece itself,
    // without handing it over between threads.
    const auto cpus = static_cast<unsigned>(usable_cpu_count());
    const unsigned threads = cpus > 1 ? std::min(cpus, kMaxDeflateThreads) : 0;
    state_->compressor = std::make_unique<EntryCompressor>(std::move(state_->ahead_inputs), threads);
  }
  if (zip_close(archive) != 0) {
    if (state_->read_failure) return fail(std::move(*state_->read_failure));
    if (state_->write_failure) return fail(std::move(*state_->write_failure));
    zip_error_t* error = zip_get_error(archive);
    std::string cause = std::string("close: ") + zip_error_strerror(error);
    // A failure the system reported (a full disk, a file size limit) is the file system's.
    if (zip_error_system_type(error) == ZIP_ET_SYS) return fail(io_error(std::move(cause)));
    return fail(archive_error(std::move(cause)));
  }
  state_->archive = nullptr;
  return {};
}

}  // namespace kestrum
