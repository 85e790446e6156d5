/* Console output of the host interpreter (printf-style). */
#ifndef ZELVAN_HOST_ORVANEPRINT_H
#define ZELVAN_HOST_ORVANEPRINT_H

#ifdef __cplusplus
extern "C" {
#endif

void orvaneprint(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
