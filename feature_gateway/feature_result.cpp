/*
 * Rejects a call with any input or more than one output, then hands the host query() == 1 as a
 * boolean placed just after the inputs.
 */
#include "feature_result.hxx"

#include "api_orvane.h"

int returnFeature(void* pvApiCtx, int (*query)())
{
    if (checkInputArgument(pvApiCtx, 0, 0) == 0) {
        return 0;
    }
    if (checkOutputArgument(pvApiCtx, 0, 1) == 0) {
        return 0;
    }
    const int position = *getNbInputArgument(pvApiCtx) + 1;
    createScalarBoolean(pvApiCtx, position, query() == 1);
    *assignOutputVariable(pvApiCtx, 1) = position;
    returnArguments(pvApiCtx);
    return 0;
}
