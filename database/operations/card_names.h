// The list of card names that the query fills and the command prints.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace operations {

// Names in the order appended, packed as length-prefixed byte runs in large blocks, so that
// millions of names cost little more than their bytes and no allocation per name. Each name is
// stored followed by a line feed, so that its output line can be written without a copy.
class CardNames {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const CardNames* names, size_t block, size_t offset)
        : names_(names), block_(block), offset_(offset) {
      if (block_ < names_->blocks_.size()) {
        readLine();
      }
    }
    std::string_view operator*() const { return line_.substr(0, line_.size() - kLineFeedSize); }
    // The name followed by its line feed.
    std::string_view GetLine() const { return line_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const {
      return block_ == other.block_ && offset_ == other.offset_;
    }

   private:
    // Decodes the length prefix at the position once, for both the line and the step past it.
    void readLine();
    void skipExhaustedBlocks();
    const CardNames* names_ = nullptr;
    size_t block_ = 0;
    size_t offset_ = 0;
    std::string_view line_;  // the current name and its line feed
    size_t next_ = 0;        // the offset of the name after it in the same block
  };

  void Append(std::string_view name);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Iterator begin() const { return Iterator(this, 0, 0); }
  Iterator end() const { return Iterator(this, blocks_.size(), 0); }

 private:
  static constexpr size_t kLineFeedSize = 1;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  size_t count_ = 0;
};

}  // namespace operations
