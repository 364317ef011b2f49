// Reads the parts of an image that the check asks for, going over the image
// front to back in blocks. A part asked for while the reading is already past
// its start waits for the next time over the image; the first time goes to
// the end, to learn the image's length. What is held at once stays within a
// fixed budget, however large the parts that an image claims.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check/image_source.h"

class image_passes {
 public:
  // How a part came: whole; cut short by the end of the image (bytes is what
  // there was); or refused, being beyond what the reading can do (bytes is
  // empty, and limit() says why).
  enum class outcome : uint8_t { whole, image_ended, refused };
  using receiver = std::function<void(const std::string& bytes, outcome how)>;

  static constexpr int most_passes = 12;
  static constexpr uint64_t budget_bytes = uint64_t{256} << 20;

  explicit image_passes(image_source& source) : source_(source) {}

  void want(uint64_t offset, uint64_t length, receiver then);

  // Goes over the image until every part asked for has been received.
  // False when the image cannot be opened or read.
  bool run();

  bool length_known() const { return length_known_; }
  uint64_t image_length() const { return image_length_; }
  // Just past the last byte that is not zero, as the first time over found it.
  uint64_t data_end() const { return data_end_; }
  int passes() const { return passes_; }
  // Why the first part refused was refused; empty when none was.
  const std::string& limit() const { return limit_; }

 private:
  struct part {
    uint64_t offset;
    uint64_t length;
    std::string bytes;
    receiver then;
  };

  bool one_pass(bool to_the_end);
  void take_block(const uint8_t* block, std::size_t size);
  void settle_unfinished();
  void activate_reached(uint64_t end);
  void refuse(part& p, const std::string& why);

  image_source& source_;
  std::multimap<uint64_t, std::unique_ptr<part>> waiting_;  // by offset
  std::vector<std::unique_ptr<part>> active_;
  std::vector<std::unique_ptr<part>> next_time_;
  uint64_t position_ = 0;  // offset of the block being handed out
  uint64_t held_ = 0;  // by the parts being filled
  bool length_known_ = false;
  uint64_t image_length_ = 0;
  uint64_t data_end_ = 0;
  int passes_ = 0;
  std::string limit_;
  bool closed_ = false;  // no more passes: what is asked for now is not read
};
