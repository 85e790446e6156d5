// Keyword options of the gateways: a host string chosen from a table.
#ifndef ZELVAN_GATEWAY_KEYWORD_OPTION_HXX
#define ZELVAN_GATEWAY_KEYWORD_OPTION_HXX

#include <cstddef>

#include "internal.hxx"

struct KeywordCode {
    const wchar_t* keyword;
    int code;
};

// The code of the keyword that value holds. Throws the message text when
// value is not a string, holds more than one, or holds a keyword that is not
// in the table (compared exactly, case included).
int keywordOption(types::InternalType* value, const KeywordCode* table, std::size_t rows, const char* name,
                  int position);

template <std::size_t N>
int keywordOption(types::InternalType* value, const KeywordCode (&table)[N], const char* name, int position)
{
    return keywordOption(value, table, N, name, position);
}

#endif
