/* Reports an interpreter error from a gateway (printf-style). */
#ifndef ZELVAN_HOST_ORVANEERROR_H
#define ZELVAN_HOST_ORVANEERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The formatted text, trailing newlines included, becomes the pending error
   with this number; the interpreter raises it when the gateway returns
   Error. Returns number. */
int Orvaneerror(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
