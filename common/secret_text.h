// Strings that may hold a password: one copy of the bytes, wherever they are moved.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// Gives `text` storage of its own on the heap, room for at least `size` bytes. A short string is
// held inside the object, and moving it copies the bytes and leaves them behind in the old one;
// on the heap a move hands over the pointer.
void KeepOnHeap(std::string& text, std::size_t size = 0);

// Overwrites the bytes of `text` (in a way the compiler cannot leave out), then empties it.
void WipeText(std::string& text);

}  // namespace common
