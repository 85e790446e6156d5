/* Stack-based gateway interface: a gateway sees its arguments and results
   as numbered stack positions (inputs 1..n, results after them). */
#ifndef ZELVAN_HOST_API_ORVANE_H
#define ZELVAN_HOST_API_ORVANE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*GW_C_FUNC)(char* fname, void* pvApiCtx);

/* Registers a stack gateway in the interpreter's function table. Returns 0. */
int addCStackFunction(const wchar_t* name, GW_C_FUNC func, const wchar_t* module);

/* Nonzero when the count is within [min, max]; otherwise 0, with the
   interpreter's own error pending (numbers 77 for inputs, 78 for outputs). */
int checkInputArgument(void* pvApiCtx, int min, int max);
int checkOutputArgument(void* pvApiCtx, int min, int max);

int* getNbInputArgument(void* pvApiCtx);
int* getNbOutputArgument(void* pvApiCtx);

/* New values at a stack position after the inputs; 0 on success. */
int createScalarBoolean(void* pvApiCtx, int position, int value);
int createScalarDouble(void* pvApiCtx, int position, double value);

/* Where the gateway writes the stack position of result k (1-based). */
int* assignOutputVariable(void* pvApiCtx, int k);
/* Hands the assigned results to the interpreter, in result order. 0 on success. */
int returnArguments(void* pvApiCtx);

#ifdef __cplusplus
}
#endif

#endif
