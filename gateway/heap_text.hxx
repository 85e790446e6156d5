// A text the host library allocated on its heap (wide_string_to_UTF8),
// freed with it when this goes out of scope.
#ifndef ZELVAN_GATEWAY_HEAP_TEXT_HXX
#define ZELVAN_GATEWAY_HEAP_TEXT_HXX

#include "heap.h"

struct HeapText {
    char* text;
    explicit HeapText(char* t) : text(t) {}
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    ~HeapText() { MyHeapFree(text); }
};

#endif
