// The work done ahead on the POSIX host: the claim on a result between the
// run and a worker, the order in which files are opened ahead, and whole
// runs that must see exactly what they would see without the workers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory/memory_services.h"
#include "platform/posix/calls.h"
#include "platform/posix/open_plan.h"
#include "platform/posix/slot.h"
#include "platform/posix/workers.h"
#include "scan_tree.h"
#include "support/forwarding_services.h"
#include "support/process_run.h"
#include "support/run_capture.h"

namespace {

// The workers open files ahead in their own time; this waits for them to
// hold the expected number open, up to a few seconds.
int descriptors_settled_at(int expected) {
  int now = open_descriptors();
  for (int i = 0; i < 300 && now != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors();
  }
  return now;
}

std::string contents_of(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(ahead_slot, the_value_is_made_once_by_whoever_claims_it_first) {
  {
    ahead_slot<int> slot;
    bool made = false;
    EXPECT_EQ(slot.take([](int& v) { v = 1; }, &made), 1);
    EXPECT_TRUE(made);
    EXPECT_FALSE(slot.begin()) << "a worker finds it claimed";
    EXPECT_TRUE(slot.was_taken());
  }
  {
    ahead_slot<int> slot;
    ASSERT_TRUE(slot.begin());
    slot.value = 2;
    EXPECT_TRUE(slot.finish());
    bool made = true;
    EXPECT_EQ(slot.take([](int& v) { v = 99; }, &made), 2);
    EXPECT_FALSE(made);
    EXPECT_TRUE(slot.was_taken()) << "taken from the worker";
    EXPECT_FALSE(slot.give_up()) << "nothing left to release";
  }
  // Racing a real worker: every value is made exactly once, by one side.
  constexpr int slots = 20000;
  std::vector<ahead_slot<int>> race(slots);
  std::atomic<int> by_worker{0};
  std::thread worker([&] {
    for (int i = slots - 1; i >= 0; --i)
      if (race[static_cast<std::size_t>(i)].begin()) {
        race[static_cast<std::size_t>(i)].value = i * 3;
        race[static_cast<std::size_t>(i)].finish();
        ++by_worker;
      }
  });
  int by_run = 0;
  for (int i = 0; i < slots; ++i) {
    bool made = false;
    int v = race[static_cast<std::size_t>(i)].take([&](int& out) { out = i * 3; }, &made);
    EXPECT_EQ(v, i * 3) << i;
    by_run += made ? 1 : 0;
  }
  worker.join();
  EXPECT_EQ(by_run + by_worker.load(), slots);
}

TEST(ahead_slot, giving_up_leaves_the_release_to_whoever_holds_the_value) {
  ahead_slot<int> waiting;
  EXPECT_FALSE(waiting.give_up()) << "nothing made: nothing to release";
  EXPECT_FALSE(waiting.begin());

  ahead_slot<int> working;
  ASSERT_TRUE(working.begin());
  EXPECT_FALSE(working.give_up());
  EXPECT_FALSE(working.finish()) << "the worker learns it must release the value";

  ahead_slot<int> ready;
  ASSERT_TRUE(ready.begin());
  ASSERT_TRUE(ready.finish());
  EXPECT_TRUE(ready.give_up()) << "the run releases a ready value";
  EXPECT_FALSE(ready.give_up());
}

// A slot is taken or given up once: a second claim on what the run already
// took would hand out one descriptor twice.
TEST(ahead_slot, a_change_it_does_not_allow_ends_the_program) {
  if (!slot_changes_checked) GTEST_SKIP() << "checked in debug and sanitizer builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto make = [](int& v) { v = 1; };
  EXPECT_DEATH(
      {
        ahead_slot<int> slot;
        slot.take(make);
        slot.take(make);
      },
      "not allowed");
  EXPECT_DEATH(
      {
        ahead_slot<int> slot;
        slot.give_up();
        slot.take(make);
      },
      "not allowed");
  EXPECT_DEATH(
      {
        ahead_slot<int> slot;
        ASSERT_TRUE(slot.begin());
        ASSERT_TRUE(slot.finish());
        slot.take(make);
        slot.take(make);
      },
      "not allowed");
}

// The workers of one test, joined when it ends.
class with_workers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (workers.start(3) == 0) GTEST_SKIP() << "no thread to be had";
  }
  void TearDown() override {
    workers.stop();
    posix_calls = host_posix_calls();
  }
  worker_pool workers;
  const reader run_reader{{}, ::geteuid()};
};

using ahead_workers = with_workers;

TEST_F(ahead_workers, a_job_that_throws_leaves_them_working) {
  std::atomic<int> done{0};
  for (int i = 0; i < 32; ++i) workers.send([] { throw std::bad_alloc(); });
  for (int i = 0; i < 32; ++i) workers.send([&done] { ++done; });
  // Waiting for the work, not timing it: a worker that died would leave it undone.
  while (done.load() < 32) std::this_thread::yield();
  EXPECT_EQ(done.load(), 32);
}

int refuse_threads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
int threads_allowed = 0;
int allow_some_threads(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  if (threads_allowed-- <= 0) return EAGAIN;
  return host_posix_calls().pthread_create(thread, attributes, start, argument);
}

TEST(ahead_start, the_workers_are_as_many_as_the_host_lets_start) {
  host_file_services().end_run();  // no worker of an earlier test reads the table as it changes
  worker_pool workers;
  posix_calls.pthread_create = refuse_threads;
  EXPECT_EQ(workers.start(4), 0u);
  EXPECT_FALSE(workers.available());
  workers.send([] { FAIL() << "no worker runs a job"; });
  workers.stop();
  threads_allowed = 2;
  posix_calls.pthread_create = allow_some_threads;
  EXPECT_EQ(workers.start(4), 2u);
  EXPECT_TRUE(workers.available());
  workers.stop();
  posix_calls = host_posix_calls();
  EXPECT_FALSE(workers.available());
}

class open_ahead_test : public with_workers {
 protected:
  // root { B.TXT, a.txt, A.B; SUB { Z, y.c } }, in an order of the test's
  // own: the plan follows the order it is given, whatever it is.
  file_order make_tree() {
    tree.make_dir("SUB");
    for (const char* name : {"B.TXT", "a.txt", "A.B", "SUB/Z", "SUB/y.c"})
      tree.file(name, std::string("contents of ") + name);
    auto size = [](const char* name) { return static_cast<uint32_t>(std::string("contents of ").size() + std::strlen(name)); };
    return {{tree.path(""), {"a.txt", "B.TXT", "A.B"}, {size("a.txt"), size("B.TXT"), size("A.B")}},
            {tree.path("SUB/"), {"y.c", "Z"}, {size("SUB/y.c"), size("SUB/Z")}}};
  }
  const std::vector<const char*> in_order = {"a.txt", "B.TXT", "A.B", "SUB/y.c", "SUB/Z"};

  temp_tree tree;
};

TEST_F(open_ahead_test, files_come_opened_in_the_given_order_and_anything_else_is_left_to_the_run) {
  const int before = open_descriptors();
  {
    open_plan plan(workers, run_reader);
    plan.start(make_tree(), 64);
    ASSERT_EQ(descriptors_settled_at(before + 5), before + 5) << "all five opened ahead";
    EXPECT_EQ(plan.take(tree.path("B.TXT").c_str()).file.fd, -1) << "not the next one";
    EXPECT_EQ(plan.take(tree.path("NOT.HERE").c_str()).file.fd, -1);
    for (const char* name : in_order) {
      int fd = plan.take(tree.path(name).c_str()).file.fd;
      ASSERT_GE(fd, 0) << name;
      EXPECT_EQ(contents_of(fd), std::string("contents of ") + name);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "set to block again";
      ::close(fd);
    }
    EXPECT_EQ(plan.take(tree.path("A.B").c_str()).file.fd, -1) << "taken once only";
  }
  workers.stop();
  EXPECT_EQ(open_descriptors(), before) << "every file opened ahead is closed";
}

TEST_F(open_ahead_test, what_is_not_taken_is_closed_when_the_plan_is_given_up) {
  const int before = open_descriptors();
  open_plan plan(workers, run_reader);
  plan.start(make_tree(), 64);
  ASSERT_EQ(descriptors_settled_at(before + 5), before + 5);
  int fd = plan.take(tree.path("a.txt").c_str()).file.fd;
  ASSERT_GE(fd, 0);
  ::close(fd);
  plan.end();
  workers.stop();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(plan.take(tree.path("B.TXT").c_str()).file.fd, -1) << "a forgotten plan opens nothing";
}

TEST_F(open_ahead_test, a_file_that_fails_ahead_is_left_to_the_run) {
  open_plan plan(workers, run_reader);
  file_order order = make_tree();
  ASSERT_EQ(::unlink(tree.path("a.txt").c_str()), 0);
  tree.fifo("a.txt");  // a worker that opened it as it is would wait for ever
  ASSERT_EQ(::unlink(tree.path("B.TXT").c_str()), 0);
  const int before = open_descriptors();
  plan.start(std::move(order), 64);
  ASSERT_EQ(descriptors_settled_at(before + 3), before + 3) << "the three that open";
  EXPECT_EQ(plan.take(tree.path("a.txt").c_str()).file.fd, -1);
  EXPECT_EQ(plan.take(tree.path("B.TXT").c_str()).file.fd, -1);
  int fd = plan.take(tree.path("A.B").c_str()).file.fd;
  EXPECT_GE(fd, 0);
  ::close(fd);
}

// A worker's first open of a source file, held inside openat until the test lets it return.
std::atomic<bool> worker_inside{false};
std::atomic<bool> worker_may_return{false};
int held_open(int directory, const char* path, int flags, mode_t mode) {
  int fd = host_posix_calls().openat(directory, path, flags, mode);
  if ((flags & (O_PATH | O_DIRECTORY)) == 0 && !worker_inside.exchange(true))
    while (!worker_may_return.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return fd;
}

// The plan ends while a worker is opening a file: the slot is given up
// under it, and the file it then holds is the worker's to close.
TEST_F(open_ahead_test, a_file_a_worker_opens_as_the_plan_ends_is_closed_by_the_worker) {
  file_order order = make_tree();
  const int before = open_descriptors();
  worker_inside = false;
  worker_may_return = false;
  posix_calls.openat = held_open;
  open_plan plan(workers, run_reader);
  plan.start(std::move(order), 64);
  for (int i = 0; i < 3000 && !worker_inside.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool held = worker_inside.load();
  plan.end();
  worker_may_return = true;
  ASSERT_TRUE(held) << "no worker opened a file";
  workers.stop();
  EXPECT_EQ(open_descriptors(), before);
}

// The thread of the test, which stands for the run; any other is a worker.
std::thread::id test_thread;

// Workers' closes of regular files, held until the test lets them go on.
std::atomic<bool> closes_may_go_on{true};
int held_close(int fd) {
  struct stat st {};
  if (std::this_thread::get_id() != test_thread && host_posix_calls().fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    while (!closes_may_go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return host_posix_calls().close(fd);
}

// The files the run has finished with wait for a worker to close them
// until it has: a batch a worker has claimed and not yet closed counts
// among them, so that no more than most_closing lie open beside the window
// however slow the workers are to close.
TEST_F(open_ahead_test, files_waiting_to_be_closed_count_until_a_worker_has_closed_them) {
  file_order order = {{tree.path(""), {}, {}}};
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d", i);
    tree.file(name, "x");
    order[0].files.push_back(name);
    order[0].sizes.push_back(1);
  }
  const std::vector<std::string> names = order[0].files;
  const int before = open_descriptors();
  test_thread = std::this_thread::get_id();
  closes_may_go_on = false;
  struct letting_go {
    ~letting_go() { closes_may_go_on = true; }
  } let_go_at_the_end;
  posix_calls.close = held_close;
  open_plan plan(workers, run_reader);
  plan.start(std::move(order), open_plan::least_window);
  int most_open = 0;
  for (const std::string& name : names) {
    int fd = plan.take(tree.path(name).c_str()).file.fd;
    if (fd < 0) fd = open_source(AT_FDCWD, tree.path(name).c_str()).fd;
    ASSERT_GE(fd, 0) << name;
    plan.close_later(fd);
    most_open = std::max(most_open, open_descriptors() - before);
  }
  closes_may_go_on = true;
  plan.end();
  workers.stop();
  // The window, what waits to be closed, and each worker's directory.
  EXPECT_LE(most_open, static_cast<int>(open_plan::least_window + open_plan::most_closing) + 3);
  EXPECT_EQ(open_descriptors(), before);
}

// Opens of source files, and looks at what a name leads to, by the workers.
std::atomic<int> opened_by_workers{0};
std::atomic<int> looked_at_by_workers{0};
int counting_opens(int directory, const char* path, int flags, mode_t mode) {
  if ((flags & (O_PATH | O_DIRECTORY)) == 0 && std::this_thread::get_id() != test_thread) ++opened_by_workers;
  return host_posix_calls().openat(directory, path, flags, mode);
}
int counting_looks(int directory, const char* path, struct stat* st, int flags) {
  if (*path != '\0' && std::this_thread::get_id() != test_thread) ++looked_at_by_workers;
  return host_posix_calls().fstatat(directory, path, st, flags);
}

// Every file of the order is handed over as the run's own open or check
// would give it: a file the scan found empty is checked, never opened,
// whatever it holds now, and what is no longer a regular file fails the
// check; a file with data is opened and set to block; a file that has
// become empty since is handed over still non-blocking; and what fails
// ahead is left to the run.
TEST_F(open_ahead_test, files_are_handed_over_as_the_run_s_own_open_or_check_would_give_them) {
  tree.file("E1", "");
  tree.file("E2", "");
  tree.file("GREW", "");
  tree.file("DATA", "data");
  tree.file("SHRANK", "");
  tree.fifo("PIPE");
  tree.make_dir("DIR");
  tree.fifo("PDATA");
  file_order order = {{tree.path(""),
                       {"E1", "DATA", "GREW", "PIPE", "DIR", "GONE", "SHRANK", "PDATA", "E2"},
                       {0, 4, 0, 0, 0, 0, 9, 9, 0}}};
  tree.file("GREW", "data");
  test_thread = std::this_thread::get_id();
  opened_by_workers = 0;
  looked_at_by_workers = 0;
  posix_calls.openat = counting_opens;
  posix_calls.fstatat = counting_looks;
  const int before = open_descriptors();
  open_plan plan(workers, run_reader);
  plan.start(std::move(order), 64);
  for (int i = 0; i < 300 && opened_by_workers.load() + looked_at_by_workers.load() < 9; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(opened_by_workers.load(), 3) << "DATA, SHRANK and PDATA alone are opened";
  EXPECT_EQ(looked_at_by_workers.load(), 6) << "every file found empty is looked at once";
  ASSERT_EQ(descriptors_settled_at(before + 2), before + 2) << "DATA and SHRANK lie open in the run's table";
  struct expected {
    const char* name;
    bool opened;
    bool checked;
    bool non_blocking;
  };
  for (auto [name, opened, checked, non_blocking] :
       {expected{"E1", false, true, false}, expected{"DATA", true, false, false}, expected{"GREW", false, true, false},
        expected{"PIPE", false, false, false}, expected{"DIR", false, false, false},
        expected{"GONE", false, false, false}, expected{"SHRANK", true, false, true},
        expected{"PDATA", false, false, false}, expected{"E2", false, true, false}}) {
    open_plan::taken_file taken = plan.take(tree.path(name).c_str());
    EXPECT_EQ(taken.file.fd >= 0, opened) << name;
    EXPECT_EQ(taken.file.checked, checked) << name;
    EXPECT_EQ(taken.file.non_blocking, non_blocking) << name;
    if (taken.file.fd < 0) continue;
    EXPECT_EQ((::fcntl(taken.file.fd, F_GETFL) & O_NONBLOCK) != 0, non_blocking) << name;
    EXPECT_EQ(contents_of(taken.file.fd), non_blocking ? "" : "data") << name;
    ::close(taken.file.fd);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// The plan tells the run which file the scan found empty, workers or not,
// so that the run checks it rather than opens it where no worker did.
TEST(open_plan_without_workers, the_run_is_told_which_files_the_scan_found_empty) {
  worker_pool none;
  const reader run_reader{{}, ::geteuid()};
  open_plan plan(none, run_reader);
  plan.start({{"src/", {"A", "B", "C"}, {0, 7, 0}}, {"src/SUB/", {"D"}, {1}}}, 256);
  ASSERT_TRUE(plan.running());
  const std::pair<const char*, bool> in_order[] = {
      {"src/A", true}, {"src/B", false}, {"src/C", true}, {"src/SUB/D", false}};
  for (const auto& [path, empty] : in_order) {
    open_plan::taken_file taken = plan.take(path);
    EXPECT_EQ(taken.listed_empty, empty) << path;
    EXPECT_EQ(taken.file.fd, -1) << path;
    EXPECT_FALSE(taken.file.checked) << path << ": nothing is done ahead";
  }
  EXPECT_FALSE(plan.take("src/A").listed_empty) << "out of the order, nothing is known";
}

TEST(open_source, opens_regular_files_only_and_never_waits) {
  temp_tree tree;
  tree.file("FILE", "data");
  tree.fifo("PIPE");
  tree.make_dir("DIR");
  tree.link("TOFILE", "FILE");
  tree.link("TOPIPE", "PIPE");
  int dir = ::open(tree.root().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::pair<const char*, bool> cases[] = {
      {"FILE", true}, {"TOFILE", true}, {"PIPE", false}, {"TOPIPE", false}, {"DIR", false}, {"MISSING", false}};
  for (const auto& [name, opens] : cases) {
    int fd = open_source(dir, name).fd;
    EXPECT_EQ(fd >= 0, opens) << name;
    if (fd >= 0) {
      EXPECT_EQ(contents_of(fd), "data");
      ::close(fd);
    }
  }
  ::close(dir);
}

// A file the scan found empty passes the check exactly where an open for
// reading would give a regular file, and holds no descriptor either way.
TEST(check_empty_source, passes_what_an_open_would_give_as_a_regular_file) {
  temp_tree tree;
  tree.file("FILE", "");
  tree.file("LOCKED", "");
  ASSERT_EQ(::chmod(tree.path("LOCKED").c_str(), 0), 0);  // root may still read it, anyone else not
  tree.file("GREW", "now it holds data");
  tree.fifo("PIPE");
  tree.make_dir("DIR");
  tree.link("TOFILE", "FILE");
  tree.link("TOPIPE", "PIPE");
  tree.link("NOWHERE", "MISSING");
  int dir = ::open(tree.root().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const reader run_reader{{}, ::geteuid()};
  const int before = open_descriptors();
  for (const char* name : {"FILE", "LOCKED", "GREW", "PIPE", "DIR", "TOFILE", "TOPIPE", "NOWHERE", "MISSING"}) {
    int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    bool opens_a_regular_file = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    source_file file = check_empty_source(dir, name, run_reader);
    EXPECT_EQ(file.checked, opens_a_regular_file) << name;
    EXPECT_EQ(file.fd, -1) << name;
    EXPECT_EQ(open_descriptors(), before) << name;
  }
  ::close(dir);
}

// Many directories and files, so that the workers run well ahead of both
// passes: each directory, then each file with its contents.
struct wide_tree {
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, std::string>> files;
};

wide_tree wide_tree_of(const std::string& tag) {
  wide_tree t;
  char name[32];
  for (int d = 0; d < 30; ++d) {
    std::snprintf(name, sizeof name, "D%d", d);
    std::string dir = name;
    t.directories.push_back(dir);
    t.directories.push_back(dir + "/SUB");
    for (int f = 0; f < 40; ++f) {
      std::snprintf(name, sizeof name, f % 3 == 0 ? "F%d.TXT" : "F%d", f);
      t.files.emplace_back(dir + "/" + name, f % 5 == 1 ? std::string() : tag + dir + name);
      if (f % 4 == 0) t.files.emplace_back(dir + "/SUB/" + name, tag + "sub" + name);
    }
  }
  return t;
}

void make_wide_tree(const temp_tree& tree, const std::string& tag) {
  wide_tree t = wide_tree_of(tag);
  for (const std::string& d : t.directories) tree.make_dir(d);
  for (const auto& [path, contents] : t.files) tree.file(path, contents);
}

// The same tree through the in-memory services: the image the host's
// services must give, workers or not, but for the dates.
std::string memory_image_of(const std::string& tag) {
  wide_tree t = wide_tree_of(tag);
  memory_file_services services;
  services.add_directory("src");
  for (const std::string& d : t.directories) services.add_directory("src/" + d);
  for (const auto& [path, contents] : t.files) services.add_file("src/" + path, contents);
  run_result r = run_tool({"-q", "src", "WIDE", "out.iso"}, &services);
  EXPECT_EQ(r.status, 0) << r.err;
  return services.written["out.iso"];
}

TEST(posix_ahead_runs, each_run_sees_its_own_tree_and_leaves_no_file_open) {
  temp_tree tree;
  temp_tree images;
  const int before = open_descriptors();
  // A first run cut short in the scan, after directories were read ahead.
  make_wide_tree(tree, "old ");
  tree.file("D29/SUB/TOOLONGNAME.TXT", "x");
  run_result cut = run_tool({"-q", tree.path(""), "WIDE", images.path("cut.iso")}, nullptr);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("TOOLONGNAME.TXT"), std::string::npos) << cut.err;
  // The tree changes in every directory before the next runs.
  ASSERT_EQ(::unlink(tree.path("D29/SUB/TOOLONGNAME.TXT").c_str()), 0);
  make_wide_tree(tree, "new ");
  for (int run = 0; run < 3; ++run) {
    run_result r = run_tool({"-q", tree.path(""), "WIDE", images.path("wide.iso")}, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string image = file_text(images.path("wide.iso"));
    ASSERT_EQ(image.size(), memory_image_of("new ").size());
    // Dates differ between the host and the in-memory tree; contents may not.
    EXPECT_NE(image.find("new D7F12"), std::string::npos);
    EXPECT_EQ(image.find("old "), std::string::npos) << "nothing read ahead for an earlier run";
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Files opened ahead never take the descriptors that the run needs.
TEST(posix_ahead_runs, a_low_limit_on_open_files_still_gives_the_image) {
  temp_tree tree;
  temp_tree images;
  make_wide_tree(tree, "limit ");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (rlim_t limit : {rlim_t{40}, rlim_t{128}}) {
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limit) continue;
    struct rlimit low = saved;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    run_result r = run_tool({"-q", tree.path(""), "WIDE", images.path("wide.iso")}, nullptr);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(r.status, 0) << "limit " << limit << ": " << r.err;
    EXPECT_EQ(file_text(images.path("wide.iso")).size(), memory_image_of("limit ").size());
  }
}

// Opens that found the descriptor table full.
std::atomic<int> table_full{0};
int noting_a_full_table(int directory, const char* path, int flags, mode_t mode) {
  int fd = host_posix_calls().openat(directory, path, flags, mode);
  if (fd < 0 && errno == EMFILE) ++table_full;
  return fd;
}
// Each read of the run a little longer, so that the workers keep the
// window full however fast the host opens files.
ssize_t unhurried_read(int fd, void* buffer, size_t count) {
  if (std::this_thread::get_id() == test_thread) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  return host_posix_calls().read(fd, buffer, count);
}

// A wide tree, 40 directories of 250 files, under limits on open files at
// which the files opened ahead and those waiting for a worker to close
// them, each as many as they may be, fill all the run leaves free: neither
// the run nor a worker ever finds the table full.
TEST(posix_ahead_runs, a_wide_tree_under_a_limit_of_200_to_256_open_files_never_fills_the_table) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) GTEST_SKIP() << "no workers on one processor";
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < 256) GTEST_SKIP() << "a limit below 256 already";
  temp_tree tree(many_entries_base());
  temp_tree images;
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 250; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "D%02d/F%03d", d, f);
      tree.file(name, name);
    }
  ASSERT_EQ(run_tool({"-q", tree.path(""), "WIDE", images.path("free.iso")}, nullptr).status, 0);
  const std::string free_image = file_text(images.path("free.iso"));
  for (rlim_t limit : {rlim_t{200}, rlim_t{228}, rlim_t{256}}) {
    table_full = 0;
    test_thread = std::this_thread::get_id();
    posix_calls.openat = noting_a_full_table;
    posix_calls.read = unhurried_read;
    struct rlimit low = saved;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    run_result r = run_tool({"-q", tree.path(""), "WIDE", images.path("wide.iso")}, nullptr);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    posix_calls = host_posix_calls();
    EXPECT_EQ(r.status, 0) << "limit " << limit << ": " << r.err;
    EXPECT_EQ(table_full.load(), 0) << "limit " << limit;
    EXPECT_TRUE(file_text(images.path("wide.iso")) == free_image) << "limit " << limit;
  }
}

// The host's services, but the image's disk fills up after a few blocks.
class filling_disk final : public forwarding_services {
 public:
  explicit filling_disk(int blocks) : forwarding_services(host_file_services()), blocks_(blocks) {}
  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    if (blocks_-- <= 0) return 0;
    return forwarding_services::write_handle(handle, buffer, count);
  }

 private:
  int blocks_;
};

TEST(posix_ahead_runs, a_failed_writing_pass_closes_what_was_opened_ahead) {
  temp_tree tree;
  temp_tree images;
  make_wide_tree(tree, "x");
  const int before = open_descriptors();
  // Past the first directories' files, while many more lie open ahead.
  filling_disk services(6);
  run_result r = run_tool({"-q", tree.path(""), "WIDE", images.path("wide.iso")}, &services);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("File write error"), std::string::npos) << r.err;
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
