// The reading of an image front to back: parts asked for behind the reading
// come on the next time over the image, parts past its end come short, and
// neither a chain of parts that keeps pointing back nor a part larger than
// the budget makes the reading go on or hold without end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "check/image_passes.h"
#include "check/image_source.h"
#include "platform/memory/memory_services.h"

namespace {

// Bytes that differ from their neighbours.
std::string numbered_bytes(std::size_t length = 100000) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

using outcome = image_passes::outcome;

struct received {
  std::string bytes;
  bool whole = false;
  outcome how = outcome::whole;
  int calls = 0;
};

image_passes::receiver into(received& r) {
  return [&r](const std::string& bytes, outcome how) {
    r.bytes = bytes;
    r.whole = how == outcome::whole;
    r.how = how;
    ++r.calls;
  };
}

TEST(ImagePasses, PartsAheadInOneTimeOverAndPartsBehindOnTheNext) {
  const std::string image = numbered_bytes();
  memory_image_source source(image);
  image_passes passes(source);
  received first, ahead, same_block, behind;
  passes.want(50000, 3000, [&](const std::string& bytes, outcome how) {
    into(first)(bytes, how);
    passes.want(80000, 17000, into(ahead));     // still to come
    passes.want(52000, 500, into(same_block));  // in the block just read
    passes.want(100, 40000, into(behind));      // already passed
  });
  ASSERT_TRUE(passes.run());
  EXPECT_EQ(passes.passes(), 2);
  EXPECT_EQ(passes.image_length(), image.size());
  for (auto [r, offset, length] : {std::tuple{&first, 50000, 3000}, std::tuple{&ahead, 80000, 17000},
                                   std::tuple{&same_block, 52000, 500}, std::tuple{&behind, 100, 40000}}) {
    EXPECT_EQ(r->calls, 1) << offset;
    EXPECT_TRUE(r->whole) << offset;
    EXPECT_EQ(r->bytes, image.substr(offset, length)) << offset;
  }
}

TEST(ImagePasses, APartPastTheEndComesShort) {
  const std::string image = numbered_bytes();
  memory_image_source source(image);
  image_passes passes(source);
  received across, beyond, empty;
  passes.want(99000, 5000, into(across));
  passes.want(200000, 10, into(beyond));
  passes.want(5, 0, into(empty));
  ASSERT_TRUE(passes.run());
  EXPECT_EQ(across.how, outcome::image_ended);
  EXPECT_EQ(across.bytes, image.substr(99000));
  EXPECT_EQ(beyond.how, outcome::image_ended);
  EXPECT_EQ(beyond.bytes, "");
  EXPECT_TRUE(empty.whole);
  for (const received* r : {&across, &beyond, &empty}) EXPECT_EQ(r->calls, 1);
}

TEST(ImagePasses, AChainPointingBackEndsAfterTheLastPass) {
  const std::string image = numbered_bytes(400000);
  memory_image_source source(image);
  image_passes passes(source);
  // Each part asks for one 20,000 bytes before it, in an earlier block: 20
  // passes would be needed.
  int received_whole = 0, refused = 0;
  std::function<void(uint64_t)> ask = [&](uint64_t offset) {
    passes.want(offset, 10, [&, offset](const std::string&, outcome how) {
      if (how != outcome::whole) {
        EXPECT_EQ(how, outcome::refused);
        ++refused;
        return;
      }
      ++received_whole;
      if (offset >= 20000) ask(offset - 20000);
    });
  };
  ask(399000);
  ASSERT_TRUE(passes.run());
  EXPECT_EQ(passes.passes(), image_passes::most_passes);
  EXPECT_EQ(received_whole, image_passes::most_passes);
  EXPECT_EQ(refused, 1);
  // Nothing is read after the last pass.
  received late;
  passes.want(0, 10, into(late));
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.how, outcome::refused);
  EXPECT_EQ(passes.limit(), "the image would have to be read more than 12 times");
}

TEST(ImagePasses, AReceiverAskingForItsOwnPartAgainStillEnds) {
  const std::string image = numbered_bytes();
  memory_image_source source(image);
  image_passes passes(source);
  int received_whole = 0, refused = 0;
  std::function<void(const std::string&, outcome)> again = [&](const std::string&, outcome how) {
    if (how != outcome::whole) {
      EXPECT_EQ(how, outcome::refused);
      ++refused;
      return;
    }
    ++received_whole;
    passes.want(20000, 10, again);
  };
  passes.want(20000, 10, again);
  ASSERT_TRUE(passes.run());
  EXPECT_EQ(passes.passes(), image_passes::most_passes);
  EXPECT_GE(received_whole, image_passes::most_passes);
  EXPECT_EQ(refused, 1);
}

TEST(ImagePasses, APartLargerThanTheBudgetIsRefusedWithoutReading) {
  const std::string image = numbered_bytes();
  memory_image_source source(image);
  image_passes passes(source);
  received huge, small;
  passes.want(0, image_passes::budget_bytes + 1, into(huge));
  passes.want(10, 10, into(small));
  ASSERT_TRUE(passes.run());
  EXPECT_EQ(huge.calls, 1);
  EXPECT_EQ(huge.how, outcome::refused);
  EXPECT_NE(passes.limit().find("holds at once"), std::string::npos) << passes.limit();
  EXPECT_TRUE(small.whole);
}

TEST(ImagePasses, AFailedReadEndsTheReading) {
  memory_file_services services;
  services.add_directory("disc");
  services.add_file("disc/CD.ISO", numbered_bytes());
  services.read_error_at["disc/CD.ISO"] = 40000;
  use_file_services(&services);
  file_image_source source("disc/CD.ISO");
  image_passes passes(source);
  received r;
  passes.want(30000, 100, into(r));
  const bool ran = passes.run();
  use_file_services(nullptr);
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.calls, 1);  // received before the failure
}

}  // namespace
