// A user type that counts its live instances, to observe deletions.
#ifndef ZELVAN_TESTS_HOST_COUNTING_VALUE_HXX
#define ZELVAN_TESTS_HOST_COUNTING_VALUE_HXX

#include "user.hxx"

// Counts up in both constructors and down in the destructor, so that the static live count,
// compared before and after a step, shows whether values were copied, kept or deleted.
class CountingValue : public types::UserType {
public:
    explicit CountingValue(int tag = 0) : tag(tag) { ++live; }
    CountingValue(const CountingValue& other) : types::UserType(other), tag(other.tag) { ++live; }
    ~CountingValue() override { --live; }

    std::wstring getTypeStr() override { return L"Counting"; }
    std::wstring getShortTypeStr() override { return L"cnt"; }
    CountingValue* clone() override { return new CountingValue(*this); }

    static int live;
    int tag;
};

#endif
