/* Release of memory allocated by the host's helpers. */
#ifndef ZELVAN_HOST_HEAP_H
#define ZELVAN_HOST_HEAP_H

#ifdef __cplusplus
extern "C" {
#endif

void MyHeapFree(void* block);

#ifdef __cplusplus
}
#endif

#endif
