// torvex-check's comparison of an image with the tree it was made from,
// over the in-memory services: the dates of the image are the bytes torvex
// writes for the tree's stamps, whether the root is dated or not, and a
// date that differs from them is named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check/image_source.h"
#include "check/source_compare.h"
#include "support/run_capture.h"

namespace {

constexpr uint16_t date_2001 = (21 << 9) | (2 << 5) | 3;  // 2001-02-03
constexpr uint16_t noon = 12 << 11;
constexpr std::size_t root_extent = 20 * 2048;  // no path table needs more than a sector here

// The image out.iso of the tree src, checked beside src through the
// services that hold both.
image_check check_beside_source(memory_file_services& services, const std::string& image,
                                source_comparison& compared) {
  use_file_services(&services);
  memory_image_source source(image);
  image_check check = check_with_source(source, "src", "out.iso", compared);
  use_file_services(nullptr);
  return check;
}

struct root_case {
  const char* what;
  std::function<void(memory_file_services&)> root;  // adds src, and perhaps the stamp file in it
  std::function<void(std::string&)> change;         // made to the image after the run
  std::vector<std::string> problems;
};

TEST(SourceCompare, TheRootDatedOrNotComparesWithTheBytesTorvexWrites) {
  const root_case cases[] = {
      {"a drive's root, which has no date of its own", [](memory_file_services& s) { s.add_directory("src"); },
       nullptr, {}},
      {"a dated source directory",
       [](memory_file_services& s) { s.add_directory("src", attr_directory, date_2001, noon); }, nullptr, {}},
      {"an undated root with the stamp file",
       [](memory_file_services& s) {
         s.add_directory("src");
         s.add_file("src/~Y$'KOR$.3K&", "", 0, date_2001, noon);
       },
       nullptr, {}},
      {"an undated root whose image gives it a month",
       [](memory_file_services& s) { s.add_directory("src"); },
       [](std::string& image) { image[root_extent + 19] = 1; },
       {"sector 20: /: dated 1900-01-00 00:00:00 in the image, not set in the source"}},
      {"a dated root whose image has no date",
       [](memory_file_services& s) { s.add_directory("src", attr_directory, date_2001, noon); },
       [](std::string& image) { image.replace(root_extent + 18, 7, 7, '\0'); },
       {"sector 20: /: dated not set in the image, 2001-02-03 12:00:00 in the source"}},
  };
  for (const root_case& c : cases) {
    memory_file_services services;
    c.root(services);
    services.add_directory("src/DOCS");
    services.add_file("src/DOCS/A.TXT", "a", 0, date_2001, noon);
    services.add_file("src/B", "b");  // packed date 0
    run_result made = run_tool({"-q", "src", "label", "out.iso"}, &services);
    ASSERT_EQ(made.status, 0) << c.what << ": " << made.err;
    std::string image = services.written["out.iso"];
    if (c.change) c.change(image);

    source_comparison compared;
    image_check check = check_beside_source(services, image, compared);
    EXPECT_TRUE(check.readable) << c.what;
    EXPECT_TRUE(compared.readable) << c.what;
    EXPECT_EQ(compared.problems, c.problems) << c.what;
    EXPECT_EQ(compared.problem_count, c.problems.size()) << c.what;
  }
}

struct change_case {
  const char* what;
  std::function<void(memory_file_services&)> source;  // changed after the run
  std::function<void(std::string&)> image;            // changed after the run
  std::vector<std::string> problems;
};

// root { A.DAT of one whole sector, dated; B.DAT }: each change after the
// run is named, whatever lies next to it.
TEST(SourceCompare, NamesTheOneChangeMadeAfterTheRun) {
  const std::size_t a_record = root_extent + 68;  // after '.' and '..'
  const change_case cases[] = {
      {"nothing changed", nullptr, nullptr, {}},
      // B.DAT's data begins where A.DAT's ends, with no padding between.
      {"a file changed right after a file of whole sectors",
       [](memory_file_services& s) { s.set_contents("src/B.DAT", "B"); }, nullptr,
       {"sector 22: /B.DAT: content differs from the source from byte 0"}},
      // Readers that apply the offset show another hour.
      {"a date changed in its offset from GMT alone", nullptr,
       [&](std::string& image) { image[a_record + 18 + 6] = 4; },
       {"sector 20: /A.DAT: dated 2001-02-03 12:00:00 +01:00 in the image, 2001-02-03 12:00:00 in the source"}},
  };
  for (const change_case& c : cases) {
    memory_file_services services;
    services.add_directory("src");
    services.add_file("src/A.DAT", std::string(2048, 'a'), 0, date_2001, noon);
    services.add_file("src/B.DAT", "b");
    run_result made = run_tool({"-q", "src", "label", "out.iso"}, &services);
    ASSERT_EQ(made.status, 0) << c.what << ": " << made.err;
    std::string image = services.written["out.iso"];
    ASSERT_EQ(image.compare(a_record + 33, 7, "A.DAT;1"), 0);
    if (c.source) c.source(services);
    if (c.image) c.image(image);

    source_comparison compared;
    EXPECT_TRUE(check_beside_source(services, image, compared).ok()) << c.what;
    EXPECT_EQ(compared.problems, c.problems) << c.what;
  }
}

}  // namespace
