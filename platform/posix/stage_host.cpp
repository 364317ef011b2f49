// The stage on a POSIX host: every entry is made relative to a descriptor
// of the stage directory that holds it, with O_EXCL and O_NOFOLLOW or
// mkdirat, so no path is walked again once made and nothing already there
// is written through. Calls go through the host's table, so that tests can
// make them fail.
//
// A hard link costs the kernel more than anything else the stage does, and
// links into one directory wait for each other on its lock; so the files
// of each directory are put by a worker, one batch a directory, while the
// run goes on with the next directories. The run waits for a directory's
// batch when it closes the directory. Who owns what: a batch sent is the
// worker's until it is done; the stage directory's descriptor stays the
// run's, and is closed only once its batch is done.
//
// SIGINT and SIGTERM, while a stage is open, only ask the run to stop: the
// workers put no more files, a copy under way is cut off and removed, and
// the run stops at its next directory or when it settles.
//
// The limit on open files is kept by a count: what the process may still
// open when the stage opens is shared out, first to what the listings read
// ahead and the run itself may hold, then to the stage directories of one
// path, then to the workers, and the rest to the directories held open; a
// directory is made only while fewer than that are held, the run waiting
// for the workers to close what they are done with.
#include "platform/stage_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/calls.h"
#include "platform/posix/work_ahead.h"
#include "platform/posix/workers.h"

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t copy_block = 1 << 16;
// How much a copy moves between two looks at whether the run was asked to stop.
constexpr std::size_t copy_stretch = std::size_t{1} << 23;
// Links into different directories go side by side; beyond four workers
// they mostly wait for the file system's journal.
constexpr unsigned most_workers = 4;
// Descriptors: a directory each that the listings' workers read ahead, and
// the run's own listing and TRANS.TBL; a stage directory for each level of
// a path; a worker's source directory, file read and file written, which
// the run holds too when it puts files itself.
constexpr std::size_t reserved_descriptors = most_workers + 2;
constexpr std::size_t path_descriptors = 8;
constexpr std::size_t put_descriptors = 3;

// One stage directory, from its making to its close: the files put in it,
// waiting to be sent, and whether the run has closed it.
struct directory_batch {
  std::string place;             // its path in the stage, for what a failure names
  std::string source_directory;  // ending in '/'; every file of a batch lies in one
  std::vector<std::string> files;  // last names in the source directory
  std::vector<std::string> names;  // beside files
  bool copy = false;
  std::size_t first_order = 0;  // the run's order of its first file
  std::size_t close_order = 0;  // and of the close
  bool running = false;  // a worker has the batch
  bool closing = false;  // the run is done with it: date it and close it once its files are in
  std::string dated_as;
};

struct stage_host_state {
  std::string failure;
  bool known = false;  // the stage directory's identity
  dev_t device = 0;
  ino_t inode = 0;
  std::mutex mutex;  // what follows, which workers change
  std::condition_variable finished;
  std::map<stage_directory, std::shared_ptr<directory_batch>> batches;  // open directories
  stage_outcome outcome;
  // Each file put and each close in the order the run asks for them, so
  // that the failure told is the one a run doing them in that order would
  // meet first, whichever worker met it first.
  std::size_t next_order = 0;
  std::size_t failed_order = 0;
  std::size_t most_held = 0;  // stage directories open at once
  std::unique_ptr<worker_pool> workers;  // last: joined before the rest goes
  // Whether SIGINT and SIGTERM are caught, and what they did before.
  bool catching = false;
  struct sigaction before_int {};
  struct sigaction before_term {};
};
stage_host_state host;

// The signal that asked the run to stop; set by the handler, in any thread.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void ask_to_stop(int number) { stop_signal.store(number); }

bool asked_to_stop() { return stop_signal.load() != 0; }

void catch_stop_signals() {
  struct sigaction caught {};
  caught.sa_handler = ask_to_stop;
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_RESTART;
  stop_signal.store(0);
  host.catching = sigaction(SIGINT, &caught, &host.before_int) == 0;
  if (host.catching && sigaction(SIGTERM, &caught, &host.before_term) != 0) {
    sigaction(SIGINT, &host.before_int, nullptr);
    host.catching = false;
  }
}

void release_stop_signals() {
  if (host.catching) {
    sigaction(SIGINT, &host.before_int, nullptr);
    sigaction(SIGTERM, &host.before_term, nullptr);
  }
  host.catching = false;
  stop_signal.store(0);
}

std::string reason() { return std::strerror(errno); }

bool failed() {
  host.failure = reason();
  return false;
}

// Where a hard link cannot be made but a copy can.
bool copy_instead(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP;
}

bool is_empty_directory(int fd) {
  int listed = posix_calls.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  DIR* dir = listed < 0 ? nullptr : posix_calls.fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) posix_calls.close(listed);
    return false;
  }
  bool empty = true;
  while (const dirent* found = posix_calls.readdir(dir))
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) empty = false;
  posix_calls.closedir(dir);
  return empty;
}

bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = posix_calls.write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// A stretch of in's data to the same place in out: inside the kernel where
// it can be, else read and written here. False with errno saying why; a
// stop asked for is EINTR.
bool copy_stretch_of(int in, int out, off_t at, off_t count) {
  off_t in_at = at, out_at = at;
  const off_t end = at + count;
  bool in_kernel = true;
  while (in_kernel && in_at < end) {
    if (asked_to_stop()) return errno = EINTR, false;
    ssize_t moved = posix_calls.copy_file_range(
        in, &in_at, out, &out_at, std::min<std::size_t>(copy_stretch, static_cast<std::size_t>(end - in_at)), 0);
    if (moved > 0) continue;
    if (moved == 0) return true;  // the file was cut meanwhile
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    in_kernel = false;
  }
  if (in_at == end) return true;
  if (posix_calls.lseek(in, in_at, SEEK_SET) < 0 || posix_calls.lseek(out, out_at, SEEK_SET) < 0) return false;
  std::vector<char> buffer(copy_block);
  while (in_at < end) {
    if (asked_to_stop()) return errno = EINTR, false;
    ssize_t got = posix_calls.read(in, buffer.data(),
                                   std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(end - in_at)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) return false;
    in_at += got;
  }
  return true;
}

// The data of in, `size` bytes, into out, its holes kept as holes: only
// what SEEK_DATA finds is copied, and the size is set last, so that a hole
// at the end stays one. Where the file system cannot tell its holes, all of
// it is data. False with errno saying why.
bool copy_data(int in, int out, off_t size) {
  for (off_t at = 0; at < size;) {
    off_t data = posix_calls.lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0 && errno != EINVAL) return false;
    off_t hole = data < 0 ? size : posix_calls.lseek(in, data, SEEK_HOLE);
    if (data < 0) data = at;
    if (hole < 0 || hole > size) hole = size;
    if (!copy_stretch_of(in, out, data, hole - data)) return false;
    at = hole;
  }
  return posix_calls.ftruncate(out, size) == 0;
}

bool take_date(int fd, const struct timespec& changed) {
  struct timespec times[2] = {{0, UTIME_OMIT}, changed};
  return posix_calls.futimens(fd, times) == 0;
}

bool take_date_of(int fd, const std::string& dated_as) {
  struct stat st {};
  return posix_calls.fstatat(AT_FDCWD, dated_as.c_str(), &st, 0) == 0 && take_date(fd, st.st_mtim);
}

// Closes what the stage made; false, with errno, when that or what came
// before it failed.
bool close_made(int fd, bool ok) {
  int error = errno;
  bool closed = posix_calls.close(fd) == 0;
  if (!ok) errno = error;
  return ok && closed;
}

// A file the stage made and could not finish is taken away again, so that
// none is left cut short; false, with the errno of the failure.
bool remove_unfinished(int directory, const char* name) {
  int error = errno;
  posix_calls.unlinkat(directory, name, 0);
  errno = error;
  return false;
}

// The source file copied, with its mode and date of change; false with
// errno saying why, and nothing left in the stage.
bool copy_file(int from, const char* file, int directory, const char* name) {
  int in = posix_calls.openat(from, file, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (in < 0) return false;
  struct stat st {};
  int out = posix_calls.fstat(in, &st) != 0 ? -1 : posix_calls.openat(directory, name, new_file_flags, st.st_mode & 0777);
  if (out < 0) return close_made(in, false);
  bool ok = copy_data(in, out, st.st_size) && take_date(out, st.st_mtim);
  posix_calls.close(in);
  return close_made(out, ok) || remove_unfinished(directory, name);
}

void count_refused(std::vector<std::pair<std::string, std::size_t>>& refused, const std::string& why,
                   std::size_t count) {
  auto found = std::find_if(refused.begin(), refused.end(), [&](const auto& r) { return r.first == why; });
  if (found == refused.end())
    refused.emplace_back(why, count);
  else
    found->second += count;
}

// One file; false with errno saying why.
bool put_one(int from, const char* file, int directory, const char* name, bool copy, stage_outcome& done) {
  std::string refused;
  if (!copy) {
    if (posix_calls.linkat(from, file, directory, name, AT_SYMLINK_FOLLOW) == 0) return ++done.linked, true;
    if (!copy_instead(errno)) return false;
    refused = reason();
  }
  if (!copy_file(from, file, directory, name)) return false;
  ++done.copied;
  if (!refused.empty()) count_refused(done.refused, refused, 1);
  return true;
}

// The first failure in the run's order is the one told. Called with the
// lock held.
void note_failure(std::size_t order, const std::string& source, const std::string& place, const std::string& why) {
  if (!host.outcome.failed_place.empty() && host.failed_order <= order) return;
  host.failed_order = order;
  host.outcome.failed_source = source;
  host.outcome.failed_place = place;
  host.outcome.reason = why;
}

// The files of the batch, up to the first that cannot be put; each found
// by its last name in its directory, held open, so the kernel walks its
// path once. Runs without the lock: only the one who has the batch touches
// its files.
void put_batch(directory_batch& batch, stage_directory directory) {
  stage_outcome done;
  std::string failed_source, failed_place, why;
  std::size_t failed_at = 0;
  int from = posix_calls.openat(AT_FDCWD, batch.source_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  for (std::size_t i = 0; i < batch.files.size() && failed_place.empty() && !asked_to_stop(); ++i) {
    std::string whole = batch.source_directory + batch.files[i];
    bool put = from < 0 ? put_one(AT_FDCWD, whole.c_str(), directory, batch.names[i].c_str(), batch.copy, done)
                        : put_one(from, batch.files[i].c_str(), directory, batch.names[i].c_str(), batch.copy, done);
    if (!put && asked_to_stop()) break;  // the run tells why it stopped
    if (!put) {
      why = reason();
      failed_at = batch.first_order + i;
      failed_source = whole;
      failed_place = batch.place + "/" + batch.names[i];
    }
  }
  if (from >= 0) posix_calls.close(from);
  batch.files.clear();
  batch.names.clear();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.outcome.linked += done.linked;
  host.outcome.copied += done.copied;
  for (const auto& [refusal, count] : done.refused) count_refused(host.outcome.refused, refusal, count);
  if (!failed_place.empty()) note_failure(failed_at, failed_source, failed_place, why);
}

// Dates and closes a directory the run is done with and whose files are in.
// Once closed, its number may be a new directory's already, which has a
// batch of its own.
void close_batch(const std::shared_ptr<directory_batch>& batch, stage_directory directory) {
  bool dated = take_date_of(directory, batch->dated_as);
  std::string why = dated ? "" : reason();
  if (!close_made(directory, dated) && dated) why = reason();
  std::lock_guard<std::mutex> lock(host.mutex);
  if (!why.empty()) note_failure(batch->close_order, "", batch->place, why);
  auto held = host.batches.find(directory);
  if (held != host.batches.end() && held->second == batch) host.batches.erase(held);
  batch->closing = false;
  host.finished.notify_all();
}

// What a worker does with a batch: its files, then its close if the run
// closed it meanwhile.
void run_batch(const std::shared_ptr<directory_batch>& batch, stage_directory directory) {
  try {
    put_batch(*batch, directory);
  } catch (...) {
    // Out of memory: the batch stops, named by its directory, and what it
    // did not put is never put.
    batch->files.clear();
    batch->names.clear();
    std::lock_guard<std::mutex> lock(host.mutex);
    note_failure(batch->first_order, "", batch->place, "Insufficient memory");
  }
  bool close = false;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    batch->running = false;
    close = batch->closing;
    host.finished.notify_all();
  }
  if (close) close_batch(batch, directory);
}

// The batch of the directory, sent to a worker, or put here when there is
// none to be had; a directory closed with nothing left to put is closed.
// Called with the lock held, which it gives up while it works here.
void send_batch(std::unique_lock<std::mutex>& lock, const std::shared_ptr<directory_batch>& batch,
                stage_directory directory) {
  host.finished.wait(lock, [&] { return !batch->running; });
  if (batch->files.empty()) {
    if (!batch->closing) return;
    lock.unlock();
    close_batch(batch, directory);
    lock.lock();
    return;
  }
  batch->running = true;
  lock.unlock();
  if (!host.workers || !host.workers->send([batch, directory] { run_batch(batch, directory); }))
    run_batch(batch, directory);
  lock.lock();
}

// Every batch with files waiting is sent: the run has gone on to another
// directory.
void send_waiting(std::unique_lock<std::mutex>& lock) {
  std::vector<std::pair<stage_directory, std::shared_ptr<directory_batch>>> waiting;
  for (const auto& [directory, batch] : host.batches)
    if (!batch->running && !batch->files.empty()) waiting.emplace_back(directory, batch);
  for (const auto& [directory, batch] : waiting) send_batch(lock, batch, directory);
}

std::shared_ptr<directory_batch> hold(stage_directory directory, std::string place) {
  auto batch = std::make_shared<directory_batch>();
  batch->place = std::move(place);
  std::lock_guard<std::mutex> lock(host.mutex);
  host.batches[directory] = batch;
  return batch;
}

std::shared_ptr<directory_batch> batch_of(stage_directory directory) {
  auto found = host.batches.find(directory);
  return found == host.batches.end() ? nullptr : found->second;
}

}  // namespace

const std::string& stage_failure() { return host.failure; }

void end_stage() {
  host.workers.reset();  // joined: nothing runs on the batches any more
  for (const auto& [directory, batch] : host.batches) posix_calls.close(directory);
  host.batches.clear();
  host.outcome = stage_outcome{};
  host.next_order = host.failed_order = 0;
  host.failure.clear();
  host.known = false;
  release_stop_signals();
}

stage_directory open_stage(const char* path, stage_start& start) {
  end_stage();
  start = stage_start::failed;
  const std::size_t free_now = free_descriptors();
  bool made = posix_calls.mkdirat(AT_FDCWD, path, 0777) == 0;
  if (!made && errno != EEXIST) return failed(), -1;
  // STAGE may be a link the user gave; nothing below it is followed.
  int fd = posix_calls.openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return failed(), -1;
  struct stat st {};
  if (posix_calls.fstat(fd, &st) != 0) {
    failed();
    posix_calls.close(fd);
    return -1;
  }
  if (!made && !is_empty_directory(fd)) {
    posix_calls.close(fd);
    start = stage_start::not_empty;
    return -1;
  }
  host.known = true;
  host.device = st.st_dev;
  host.inode = st.st_ino;
  catch_stop_signals();
  // The root is open already, and counted as one of a path.
  std::size_t free = free_now > reserved_descriptors ? free_now - reserved_descriptors : 0;
  unsigned wanted = workers_to_start(most_workers);
  while (wanted > 0 && free < path_descriptors + wanted * put_descriptors) --wanted;
  host.workers = std::make_unique<worker_pool>();
  unsigned started = host.workers->start(wanted);
  std::size_t puts = std::max<std::size_t>(started, 1) * put_descriptors;
  host.most_held = free > puts ? free - puts : 1;
  hold(fd, path);
  start = stage_start::made;
  return fd;
}

bool is_stage(const std::string& source_directory) {
  struct stat st {};
  return host.known && posix_calls.fstatat(AT_FDCWD, source_directory.c_str(), &st, 0) == 0 &&
         st.st_dev == host.device && st.st_ino == host.inode;
}

directory_identity identity_of_directory(const std::string& path) {
  struct stat st {};
  if (posix_calls.fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return {};
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

stage_directory make_stage_directory(stage_directory parent, const char* name) {
  std::string place;
  {
    std::unique_lock<std::mutex> lock(host.mutex);
    send_waiting(lock);
    // What the workers hold they close once done; the directories of the
    // path the run is in stay.
    host.finished.wait(lock, [] {
      return host.batches.size() < host.most_held ||
             std::none_of(host.batches.begin(), host.batches.end(),
                          [](const auto& held) { return held.second->running; });
    });
    auto batch = batch_of(parent);
    if (batch) place = batch->place + "/" + name;
  }
  if (posix_calls.mkdirat(parent, name, 0777) != 0) return failed(), -1;
  int fd = posix_calls.openat(parent, name, directory_flags, 0);
  if (fd < 0) return failed(), -1;
  hold(fd, place);
  return fd;
}

void put_stage_file(const char* source, stage_directory directory, const char* name, bool copy) {
  const char* slash = std::strrchr(source, '/');
  std::string in(source, slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - source));
  std::unique_lock<std::mutex> lock(host.mutex);
  auto batch = batch_of(directory);
  if (!batch) return;
  // A batch holds the files of one source directory, put one way.
  if (!batch->files.empty() && (batch->source_directory != in || batch->copy != copy)) send_batch(lock, batch, directory);
  host.finished.wait(lock, [&] { return !batch->running; });
  if (batch->files.empty()) batch->first_order = host.next_order;
  ++host.next_order;
  batch->source_directory = in;
  batch->copy = copy;
  batch->files.emplace_back(slash == nullptr ? source : slash + 1);
  batch->names.emplace_back(name);
}

bool write_stage_file(stage_directory directory, const char* name, const std::string& contents,
                      const std::string& dated_as) {
  int out = posix_calls.openat(directory, name, new_file_flags, 0666);
  if (out < 0) return failed();
  bool ok = write_all(out, contents.data(), contents.size()) && (dated_as.empty() || take_date_of(out, dated_as));
  return close_made(out, ok) || (remove_unfinished(directory, name), failed());
}

bool remove_stage_file(stage_directory directory, const char* name) {
  {
    std::unique_lock<std::mutex> lock(host.mutex);
    send_waiting(lock);
    host.finished.wait(lock, [] {
      for (const auto& [held, batch] : host.batches)
        if (batch->running || batch->closing) return false;
      return true;
    });
    if (!host.outcome.failed_place.empty() || asked_to_stop()) return false;
  }
  return posix_calls.unlinkat(directory, name, 0) == 0 || failed();
}

const char* stage_stop_signal() {
  switch (stop_signal.load()) {
    case 0:
      return nullptr;
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGTERM";
  }
}

bool close_stage_directory(stage_directory directory, const std::string& dated_as) {
  std::unique_lock<std::mutex> lock(host.mutex);
  auto batch = batch_of(directory);
  if (batch) {
    batch->closing = true;
    batch->dated_as = dated_as;
    batch->close_order = host.next_order++;
    // A worker that has the batch closes it when it is done with it.
    if (!batch->running) send_batch(lock, batch, directory);
  }
  return host.outcome.failed_place.empty();
}

stage_outcome finish_stage() {
  std::unique_lock<std::mutex> lock(host.mutex);
  // A directory the run never closed (it stopped) is waited for only while
  // a worker has it.
  host.finished.wait(lock, [] {
    for (const auto& [directory, batch] : host.batches)
      if (batch->running || batch->closing) return false;
    return true;
  });
  return host.outcome;
}

const char* why_not_staged(const std::string& path) {
  struct stat st {};
  if (posix_calls.fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return "link that leads nowhere";
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
  return nullptr;
}
