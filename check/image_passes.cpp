#include "check/image_passes.h"

#include <algorithm>

#include "platform/file_services.h"

namespace {
// The image is read through the file services, a block at a time.
constexpr uint16_t read_size = block_size;
// Parts asked for while a block is handed out that the same block holds are
// served from it; a receiver that keeps asking so waits for the next pass.
constexpr int most_rounds_per_block = 64;
}

void image_passes::refuse(part& p, const std::string& why) {
  if (limit_.empty()) limit_ = why;
  p.then(std::string(), outcome::refused);
}

// The receiver may be called before want returns, for an empty part or a refused one; otherwise
// run calls it later. Callers must have their state ready before asking.
void image_passes::want(uint64_t offset, uint64_t length, receiver then) {
  part p{offset, length, {}, std::move(then)};
  if (length == 0) {
    p.then(std::string(), outcome::whole);
    return;
  }
  if (closed_) {
    refuse(p, "the image would have to be read more than " + std::to_string(most_passes) + " times");
    return;
  }
  if (length > budget_bytes) {
    refuse(p, "a part of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                  " is more than the " + std::to_string(budget_bytes) + " bytes the check holds at once");
    return;
  }
  // position_ is the start of the current block, so a part beginning inside that block can still
  // be served. With position_ at 16384, offset 20000 joins waiting_ and offset 16000 waits for the
  // next pass.
  auto held = std::make_unique<part>(std::move(p));
  if (offset < position_)
    next_time_.push_back(std::move(held));
  else
    waiting_.emplace(offset, std::move(held));
}

// The parts that begin before end start to be filled, as far as the budget
// holds them.
void image_passes::activate_reached(uint64_t end) {
  while (!waiting_.empty() && waiting_.begin()->first < end) {
    std::unique_ptr<part> p = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    // want tested each part alone; this tests the sum. held_ counts a part's full length from the
    // moment it becomes active, not the bytes that have arrived. The part is out of waiting_ by
    // now, because refuse calls a receiver that may add to that map.
    if (held_ + p->length > budget_bytes) {
      refuse(*p, "parts that overlap hold more than the " + std::to_string(budget_bytes) +
                     " bytes the check holds at once");
      continue;
    }
    held_ += p->length;
    active_.push_back(std::move(p));
  }
}

// Hands the block to every part it reaches; a receiver may ask for more
// parts, which this block can already serve.
void image_passes::take_block(const uint8_t* block, std::size_t size) {
  const uint64_t end = position_ + size;
  for (int round = 0;; ++round) {
    // Parts still beginning in this block are put off to the next pass, where the limit on passes
    // bounds them as well.
    if (round == most_rounds_per_block) {
      while (!waiting_.empty() && waiting_.begin()->first < end) {
        next_time_.push_back(std::move(waiting_.begin()->second));
        waiting_.erase(waiting_.begin());
      }
      return;
    }
    activate_reached(end);
    std::vector<std::unique_ptr<part>> finished;
    for (auto& p : active_) {
      uint64_t from = p->offset + p->bytes.size();
      if (from < position_ || from >= end) continue;
      // A part of 2048 bytes at offset 16000 takes 384 bytes from a full first block; from is then
      // 16384, and the next block gives the other 1664.
      uint64_t n = std::min(end - from, p->length - p->bytes.size());
      p->bytes.append(reinterpret_cast<const char*>(block + (from - position_)), static_cast<std::size_t>(n));
      if (p->bytes.size() == p->length) finished.push_back(std::move(p));
    }
    // Finished parts were moved out and left null entries, which the next round would otherwise
    // dereference.
    std::erase(active_, nullptr);
    for (auto& p : finished) {
      held_ -= p->length;
      p->then(p->bytes, outcome::whole);
    }
    // Receivers may have asked for parts in this same block, so the loop ends only after a round
    // that finished nothing and left nothing waiting before end.
    if (finished.empty() && (waiting_.empty() || waiting_.begin()->first >= end)) return;
  }
}

bool image_passes::one_pass(bool to_the_end) {
  if (!source_.rewind()) return false;
  position_ = 0;
  std::vector<uint8_t> block(read_size);
  while (to_the_end || !waiting_.empty() || !active_.empty()) {
    int32_t got = source_.read(block.data(), read_size);
    if (got < 0) return false;
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (to_the_end) {
      // The reverse search skips the unused tail of the buffer, which may hold bytes of an earlier
      // read. If the last nonzero byte is at index 99, rend minus last is 100, and data_end_
      // becomes position_ + 100.
      auto last = std::find_if(block.rbegin() + static_cast<std::ptrdiff_t>(read_size - size), block.rend(),
                               [](uint8_t b) { return b != 0; });
      if (last != block.rend()) data_end_ = position_ + static_cast<uint64_t>(block.rend() - last);
    }
    take_block(block.data(), size);
    position_ += size;
  }
  if (to_the_end) {
    length_known_ = true;
    image_length_ = position_;
  }
  // The parts that the image ended before get what there was.
  settle_unfinished();
  position_ = 0;
  return true;
}

void image_passes::settle_unfinished() {
  // Collected first and called last, since a receiver may call want and change waiting_ while it
  // is being walked.
  std::vector<std::unique_ptr<part>> ended;
  for (auto& p : active_) {
    held_ -= p->length;
    ended.push_back(std::move(p));
  }
  active_.clear();
  for (auto& [offset, p] : waiting_)
    if (length_known_ && offset >= image_length_) ended.push_back(std::move(p));
  std::erase_if(waiting_, [](const auto& entry) { return entry.second == nullptr; });
  for (auto& p : ended) p->then(p->bytes, outcome::image_ended);
}

// The first pass runs even when nothing was asked for, because it finds the image's length and
// data end.
bool image_passes::run() {
  bool first = true;
  while (first || !waiting_.empty() || !next_time_.empty()) {
    if (passes_ == most_passes) {
      // Parts that keep pointing back would have the check read forever.
      std::vector<std::unique_ptr<part>> left;
      for (auto& p : next_time_) left.push_back(std::move(p));
      for (auto& [offset, p] : waiting_) left.push_back(std::move(p));
      next_time_.clear();
      waiting_.clear();
      // Set before the refusals, so that a receiver asking for more is refused at once; otherwise
      // the queues would fill again and the loop would not end.
      closed_ = true;
      for (auto& p : left)
        refuse(*p, "the image would have to be read more than " + std::to_string(most_passes) + " times");
      continue;
    }
    for (auto& p : next_time_) {
      uint64_t offset = p->offset;
      waiting_.emplace(offset, std::move(p));
    }
    next_time_.clear();
    ++passes_;
    if (!one_pass(first)) return false;
    first = false;
  }
  return true;
}
