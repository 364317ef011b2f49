// The file services on a POSIX host: the seven DOS calls and the host's
// extensions, over the system calls of one table. Each directory is read
// once, its entries sorted by name, and given the DOS attributes, packed
// local-time stamps and 8.3 names that the scan expects; a selected entry
// whose name is not 8.3, two selected names equal but for letter case, a
// regular file of 4 GiB or more, a file that may not be read, a link whose
// target cannot be examined, and another name of the image file are refused.
//
// The divisions of the host, each in a file of its own in this folder, with
// the system calls each one makes:
//   - services.cpp (this file): the seven calls and the extensions, the
//     handles they give out (handles.h), and the run's own opens and checks: openat,
//     read, write, close, fstat and fstatat, geteuid, and fcntl for the
//     standard descriptors and the duplicate of standard output that the
//     image "-" is written to;
//   - listing.*: listing a directory and dating its entries, the rules for
//     attributes, and which file is the image: openat, fdopendir, readdir,
//     closedir, fstatat, faccessat, fstat, close;
//   - work_ahead.*: the work done ahead of the run by worker threads, and who
//     owns each descriptor (sched_getaffinity, getrlimit, and fcntl to count
//     the free descriptors); it is made of workers.* (the threads and their
//     jobs: pthread_create), slot.h (where a result waits for the run),
//     listings_ahead.* (directories read ahead of the scan, through
//     listing.*) and open_plan.* (files opened or checked ahead of the
//     writing pass, and open_source and check_empty_source, which the run's
//     own opens and checks share: openat, fstat, fcntl, close, fstatat and
//     faccessat);
//   - console.*: the progress display on a terminal, written by a thread
//     of its own (isatty, and std::thread);
//   - kernel_copy.*: file data copied inside the kernel, and the run's pipe:
//     copy_file_range, splice, pipe2, fcntl, fstat, lseek, ftruncate, close;
//   - stage_host.cpp: torvex-stage's side of the host, outside these
//     services: the stage directory and what is made in it, hard links or
//     copies of the source's files put by workers (workers.*), a batch a
//     directory: mkdirat, linkat, openat, fstat, fstatat, futimens,
//     copy_file_range, read, write, fdopendir, readdir, closedir, close;
//   - calls.*: the table through which every one of those calls is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/dos_name.h"
#include "base/fatal.h"
#include "platform/listing/host_listing.h"
#include "platform/posix/calls.h"
#include "platform/posix/console.h"
#include "platform/posix/handles.h"
#include "platform/posix/kernel_copy.h"
#include "platform/posix/listing.h"
#include "platform/posix/open_plan.h"
#include "platform/posix/work_ahead.h"

namespace {

// Room for some four thousand progress figures. A terminal's standard
// output otherwise goes out every kilobyte, some seventy figures, and
// elsewhere every few kilobytes. The stream stays line-buffered on a
// terminal, so a line still shows as it ends.
char standard_output_room[1 << 16];

class posix_file_services final : public host_listing_services {
 public:
  posix_file_services() : host_listing_services("/") {}
  ~posix_file_services() override { end_run(); }

  // The files of one directory are read one after another, so the directory
  // is held open and each file is opened by its last name alone: the kernel
  // walks the whole path once per directory instead of once per file. Most
  // files have been opened ahead by the workers by then. A file that the
  // scan found empty is read for nothing, so it is checked, not opened.
  dos_handle open_read(const char* path) override {
    bool planned = run_ && run_->plan.running();
    open_plan::taken_file taken = planned ? run_->plan.take(path) : open_plan::taken_file{};
    source_file file = taken.file;
    if (file.fd < 0 && !file.checked) file = open_own(path, taken.listed_empty);
    if (file.checked) {
      dos_handle handle = adopt_checked();
      if (handle >= 0) return handle;
      file = open_own(path, false);  // the stand-in is taken: an open as any file's
    }
    return adopt(file.fd, {planned ? handle_kind::from_plan : handle_kind::own, file.non_blocking});
  }

  // A file left non-blocking is set to block before it is first read; one
  // checked and not opened is at its end, as the scan found it.
  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    handle_record record = handles_.find(handle);
    if (record.kind == handle_kind::checked) return 0;
    if (record.to_block) {
      if (!set_to_block(handle)) return -1;
      handles_.set_to_block(handle);
    }
    int32_t total = 0;
    while (total < count) {
      ssize_t got = posix_calls.read(handle, buffer + total, static_cast<std::size_t>(count - total));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      total += static_cast<int32_t>(got);
    }
    return total;
  }

  // A file still left non-blocking goes by the read first, which sets it to block.
  int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) override {
    handle_record record = handles_.find(source);
    if (!run_ || record.to_block || record.kind == handle_kind::checked) return 0;
    return copy_inside_kernel(source, image, count, run_->pipe);
  }

  dos_handle create_file(const char* name) override {
    return adopt(posix_calls.openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666),
                 {handle_kind::own, false});
  }

  // A descriptor of the run's own, so that closing the image leaves
  // descriptor 1 open. Standard output found closed when a run began, and
  // held since by a path alone, is no image.
  dos_handle open_standard_output() override {
    int flags = posix_calls.fcntl(STDOUT_FILENO, F_GETFL, 0);
    if (flags < 0 || (flags & O_PATH) != 0) return -1;
    return adopt(posix_calls.fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), {handle_kind::own, false});
  }

  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    int32_t total = 0;
    while (total < count) {
      ssize_t put = posix_calls.write(handle, buffer + total, static_cast<std::size_t>(count - total));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      total += static_cast<int32_t>(put);
    }
    return total;
  }

  int close_handle(dos_handle handle) override {
    handle_kind kind = handles_.remove(handle).kind;
    if (kind == handle_kind::checked) return 0;  // the stand-in stays, for the next one
    if (kind == handle_kind::from_plan && run_) {
      run_->plan.close_later(handle);
      return 0;
    }
    return posix_calls.close(handle) == 0 ? 0 : -1;
  }

  bool is_standard_output(const char* name) override {
    struct stat image {};
    struct stat out {};
    return posix_calls.fstatat(AT_FDCWD, name, &image, 0) == 0 && posix_calls.fstat(STDOUT_FILENO, &out) == 0 &&
           image.st_dev == out.st_dev && image.st_ino == out.st_ino;
  }

  void begin_run(const char* image_name) override {
    end_run();
    hold_closed_standard_descriptors();
    host_listing_services::begin_run(image_name);
    reader_ = {identity_of(image_name), posix_calls.geteuid()};
    clock_ = dos_clock{};
    run_ = std::make_unique<work_ahead>(reader_);
  }

  void end_scan(file_order order) override {
    if (run_) run_->end_scan(std::move(order));
  }

  void show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last) override {
    if (!console_.show(stream, text, length)) file_services::show_progress_text(stream, text, length, last);
  }

  void settle_console() override { console_.settle(); }

  // Nothing read, converted or opened for this run holds for the next one.
  void end_run() override {
    console_.settle();
    run_.reset();
    close_open_directory();
    if (stand_in_ >= 0) posix_calls.close(stand_in_);
    stand_in_ = -1;
    forget_listing();
    handles_.clear();
  }

 private:
  // A standard descriptor left closed is the number that the next open
  // takes: a directory read ahead, a source file or the image would then be
  // what is printed to it, what the image "-" is written to, and what
  // "/dev/stdout" opens. Each one found closed is held, for the rest of the
  // process, by the root directory opened as a path alone, which can be
  // neither read nor written: it stays as closed as it was, and no file
  // takes its number.
  void hold_closed_standard_descriptors() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (posix_calls.fcntl(fd, F_GETFD, 0) >= 0) continue;
      int held = posix_calls.openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);  // the lowest number free: fd
      if (held >= 0 && held != fd) posix_calls.close(held);
    }
  }

  // The handle for a descriptor the run now holds; one that no handle can
  // name is closed again, a failed open.
  dos_handle adopt(int fd, handle_record record) {
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
      posix_calls.close(fd);
      return -1;
    }
    auto handle = static_cast<dos_handle>(fd);
    handles_.add(handle, record);
    return handle;
  }

  // The handle of a file checked, not opened: the number of the stand-in,
  // a descriptor the services hold from the first such file to the end of
  // the run, open on no file, so that no other file can take that number.
  // It stands for one file at a time; -1 while it is taken, or cannot be had.
  dos_handle adopt_checked() {
    if (stand_in_ < 0) {
      int fd = posix_calls.openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
      if (fd < 0 || fd > INT16_MAX) {
        if (fd >= 0) posix_calls.close(fd);
        return -1;
      }
      stand_in_ = fd;
    }
    auto handle = static_cast<dos_handle>(stand_in_);
    if (handles_.find(handle).kind != handle_kind::none) return -1;
    handles_.add(handle, {handle_kind::checked, false});
    return handle;
  }

  // The run's own open of a source file, or its check of one that the scan
  // found empty.
  source_file open_own(const char* path, bool listed_empty) {
    auto open_or_check = [&](int directory, const char* name) {
      return listed_empty ? check_empty_source(directory, name, reader_) : open_source(directory, name);
    };
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return open_or_check(AT_FDCWD, path);
    std::size_t length = static_cast<std::size_t>(slash + 1 - path);
    if (open_directory_ < 0 || open_directory_path_.compare(0, std::string::npos, path, length) != 0) {
      close_open_directory();
      open_directory_ = posix_calls.openat(AT_FDCWD, std::string(path, length).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
      if (open_directory_ < 0) return open_or_check(AT_FDCWD, path);
      open_directory_path_.assign(path, length);
    }
    return open_or_check(open_directory_, slash + 1);
  }

  void close_open_directory() {
    if (open_directory_ >= 0) posix_calls.close(open_directory_);
    open_directory_ = -1;
    open_directory_path_.clear();
  }

  int read_listing(const char* /*pattern*/, host_listing& list) override {
    read_directory result;
    if (run_)
      result = run_->listings.listing_of(list.directory);
    else
      read_into(list.directory, reader_, result);
    if (result.error != dos_ok) return result.error;
    list.entries = std::move(result.entries);
    return dos_ok;
  }

  // The entry by the same rules as in a listing; '.' and '..' are the
  // directories they stand for, never hidden.
  int look_up(const char* path, host_entry& entry) override {
    struct stat st {};
    if (posix_calls.fstatat(AT_FDCWD, path, &st, 0) != 0)
      return errno == ENOENT || errno == ENOTDIR ? dos_file_not_found : dos_access_denied;
    const char* slash = std::strrchr(path, '/');
    entry.name = slash != nullptr ? slash + 1 : path;
    entry.attribute = attribute_of(is_dot_entry(entry.name) ? "" : entry.name.c_str(), true, st);
    if (S_ISREG(st.st_mode)) entry.size = static_cast<uint64_t>(st.st_size);
    dos_stamp stamp = clock_.pack(st.st_mtime);
    entry.date = stamp.date;
    entry.time = stamp.time;
    return dos_ok;
  }

  // An entry goes by its own name, which must already be in 8.3 form; it
  // is compared for letter case as it is, in 8.3 form or not.
  const std::string& search_name(const host_entry& entry) const override { return entry.name; }

  bool check_name(const host_listing& list, const host_entry& entry, const std::string& name) const override {
    if (is_dos_name(name.c_str())) return true;
    refuse(entry.name.c_str(), "Name is not in 8.3 form: %s%s", list.directory.c_str(), entry.name.c_str());
    return false;
  }

  reader reader_;
  dos_clock clock_;
  handle_table handles_;
  posix_console console_;
  int open_directory_ = -1;  // the directory of the run's last own open, or -1
  int stand_in_ = -1;        // the handle of a file checked, not opened, or -1
  std::string open_directory_path_;
  std::unique_ptr<work_ahead> run_;  // from begin_run to end_run; last, since it reads reader_
};

}  // namespace

host_listing_services& host_listing_file_services() {
  static posix_file_services services;
  return services;
}

file_services& host_file_services() { return host_listing_file_services(); }

void prepare_standard_output() {
  std::setvbuf(stdout, standard_output_room, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof standard_output_room);
}
