/*
 * Forces a string's bytes onto the heap, and zeroes them in place before emptying it.
 */
#include "common/secret_text.h"

#include <string.h>

#include <algorithm>

namespace common {

void KeepOnHeap(std::string& text, std::size_t size) {
  // One more than an empty string's capacity cannot fit inside the object.
  text.reserve(std::max(size, std::string().capacity() + 1));
}

void WipeText(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace common
