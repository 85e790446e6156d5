// Common body of the feature gateways.
#ifndef ZELVAN_FEATURE_GATEWAY_FEATURE_RESULT_HXX
#define ZELVAN_FEATURE_GATEWAY_FEATURE_RESULT_HXX

// Returns the boolean "query() == 1" as output 1; the host reports wrong
// argument counts itself.
int returnFeature(void* pvApiCtx, int (*query)());

#endif
