// Everything the host offers to toolbox code, in one include.
#ifndef ZELVAN_HOST_ORVANE_HOST_HXX
#define ZELVAN_HOST_ORVANE_HOST_HXX

#include "internal.hxx"
#include "generic_type.hxx"
#include "arrayof.hxx"
#include "double.hxx"
#include "bool.hxx"
#include "string.hxx"
#include "int.hxx"
#include "colon.hxx"
#include "polynom.hxx"
#include "user.hxx"
#include "callable.hxx"
#include "function.hxx"
#include "symbol.hxx"
#include "context.hxx"
#include "overload.hxx"
#include "internal_error.hxx"
#include "lasterror.hxx"
#include "Orvaneerror.h"
#include "orvaneprint.h"
#include "console.hxx"
#include "api_orvane.h"
#include "charEncoding.h"
#include "heap.h"
#include "localization.h"
#include "number_text.hxx"
#include "display_format.hxx"

#endif
