/*
 * Exercises the variable and function tables of the single symbol::Context, and the calls by name
 * that Overload makes through them or through a resolver. The variables are CountingValue objects,
 * so the live count shows when the context deletes one. The context, the resolver and the pending
 * error outlast a test, so the fixture zeroes the count before each test and clears the rest after
 * it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "counting_value.hxx"
#include "orvane_host.hxx"

namespace {

class ContextTest : public ::testing::Test {
protected:
    // The count is static and the tests compare it with absolute numbers, so each must start from
    // zero.
    void SetUp() override { CountingValue::live = 0; }
    void TearDown() override
    {
        // Undone here too, so that the hook does not outlast a test that ended before taking it
        // off.
        context->setRemoveFailure(L"held", false);
        while (context->getScopeLevel() > 0) {
            context->scope_end();
        }
        context->clearVariables();
        context->clearFunctions();
        // A test's resolver captures locals of the test body by reference; left installed, a later
        // lookup would reach destroyed objects.
        Overload::setResolver(nullptr);
        orvane::clearPendingError();
    }

    symbol::Context* context = symbol::Context::getInstance();
};

TEST_F(ContextTest, OwnsValuesAndDeletesThemThroughTheVirtualDestructor)
{
    context->put(symbol::Symbol(L"a"), new CountingValue(1));
    context->put(symbol::Symbol(L"b"), new CountingValue(2));
    EXPECT_EQ(CountingValue::live, 2);

    // Replacing deletes the old value; putting the same value again keeps it.
    context->put(symbol::Symbol(L"a"), new CountingValue(3));
    EXPECT_EQ(CountingValue::live, 2);
    types::InternalType* b = context->get(symbol::Symbol(L"b"));
    // b is the very pointer the context holds. Deleting the old value before storing the new one
    // would drop the count to 1 and leave a dangling pointer.
    context->put(symbol::Symbol(L"b"), b);
    EXPECT_EQ(CountingValue::live, 2);
    // The tag tells the replacement from the first value, which the count of 2 cannot do.
    EXPECT_EQ(static_cast<CountingValue*>(context->get(symbol::Symbol(L"a")))->tag, 3);

    std::list<std::wstring> names;
    EXPECT_EQ(context->getVarsName(names), 2);
    EXPECT_EQ(names, (std::list<std::wstring>{L"a", L"b"}));

    EXPECT_TRUE(context->remove(symbol::Symbol(L"a")));
    EXPECT_EQ(CountingValue::live, 1);
    EXPECT_EQ(context->get(symbol::Symbol(L"a")), nullptr);
    EXPECT_FALSE(context->remove(symbol::Symbol(L"a")));
}

TEST_F(ContextTest, RemoveFailsForHookedNameAndKeepsTheValue)
{
    context->put(symbol::Symbol(L"held"), new CountingValue());
    context->setRemoveFailure(L"held");
    EXPECT_FALSE(context->remove(symbol::Symbol(L"held")));
    EXPECT_EQ(CountingValue::live, 1);
    EXPECT_NE(context->get(symbol::Symbol(L"held")), nullptr);
    context->setRemoveFailure(L"held", false);
    EXPECT_TRUE(context->remove(symbol::Symbol(L"held")));
    EXPECT_EQ(CountingValue::live, 0);
}

TEST_F(ContextTest, ScopesSeparateVariablesAndEndingOneDeletesItsValues)
{
    context->put(symbol::Symbol(L"x"), new CountingValue(1));
    context->scope_begin();
    // The outer x is hidden here, so the next put adds a second x instead of replacing the first:
    // one outer and two inner values make 3.
    EXPECT_EQ(context->get(symbol::Symbol(L"x")), nullptr);
    context->put(symbol::Symbol(L"x"), new CountingValue(2));
    context->put(symbol::Symbol(L"y"), new CountingValue(3));
    EXPECT_EQ(CountingValue::live, 3);
    context->scope_end();
    EXPECT_EQ(CountingValue::live, 1);
    EXPECT_EQ(static_cast<CountingValue*>(context->get(symbol::Symbol(L"x")))->tag, 1);
}

// The shell keeps one symbol per name and the context remembers its lookups
// in it: every change of the variable, made through that symbol or another
// one of the same name, must be seen through it.
TEST_F(ContextTest, AKeptSymbolFollowsEveryChangeOfItsVariable)
{
    const symbol::Symbol x(L"x");
    // Looks up through the one kept symbol each time. 0 means no variable, which is why the tags
    // below start at 1.
    auto tagOf = [&] {
        types::InternalType* v = context->get(x);
        return v == nullptr ? 0 : static_cast<CountingValue*>(v)->tag;
    };
    EXPECT_EQ(tagOf(), 0);
    // x has just been looked up and found missing, so a remembered miss must give way to the new
    // value as well.
    context->put(symbol::Symbol(L"x"), new CountingValue(1));
    EXPECT_EQ(tagOf(), 1);
    context->scope_begin();
    EXPECT_EQ(tagOf(), 0);
    context->put(x, new CountingValue(2));
    EXPECT_EQ(tagOf(), 2);
    context->scope_end();
    EXPECT_EQ(tagOf(), 1);
    EXPECT_TRUE(context->remove(symbol::Symbol(L"x")));
    EXPECT_EQ(tagOf(), 0);
    context->put(x, new CountingValue(3));
    // take gives the value up without deleting it. The test owns tag 3 from here on, and it lives
    // through clearVariables until taken.reset().
    std::unique_ptr<types::InternalType> taken(context->take(symbol::Symbol(L"x")));
    EXPECT_EQ(tagOf(), 0);
    context->put(x, new CountingValue(4));
    EXPECT_EQ(tagOf(), 4);
    context->clearVariables();
    EXPECT_EQ(tagOf(), 0);
    EXPECT_EQ(context->share(x), nullptr);
    EXPECT_EQ(context->getForWrite(x), nullptr);
    taken.reset();
    EXPECT_EQ(CountingValue::live, 0);
}

types::Callable::ReturnValue countInputs(types::typed_list& in, int retCount, types::typed_list& out)
{
    // Packs the input count and the requested output count into one number: two inputs and
    // retCount 3 give 2 * 10 + 3 = 23.
    out.push_back(new types::Double(static_cast<double>(in.size() * 10 + retCount)));
    return types::Callable::OK;
}

types::Callable::ReturnValue failing(types::typed_list&, int, types::typed_list&)
{
    Orvaneerror(12, "%s: broken.\n", "failing");
    return types::Callable::Error;
}

TEST_F(ContextTest, FunctionsAreRegisteredReplacedAndCalledByOverload)
{
    types::Function* f = types::Function::createFunction(L"f", failing, L"first");
    EXPECT_TRUE(context->addFunction(f));
    // The first f fails when called, so the OK from the call below shows that this registration
    // took its place.
    EXPECT_TRUE(context->addFunction(types::Function::createFunction(L"f", countInputs, L"libmod")));
    types::Function* found = context->getFunction(L"f");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getModule(), L"libmod");
    EXPECT_EQ(found->getName(), L"f");
    EXPECT_EQ(found->getTypeStr(), L"function");
    EXPECT_TRUE(found->isFunction() && found->isCallable());

    types::Double arg(1.0);
    // Both inputs are the same stack object, so nothing in the call may delete them; the output is
    // made with new and passes to the caller.
    types::typed_list in{&arg, &arg};
    types::typed_list out;
    ASSERT_EQ(Overload::call(L"f", in, 3, out), types::Callable::OK);
    ASSERT_EQ(out.size(), 1u);
    std::unique_ptr<types::InternalType> result(out[0]);
    EXPECT_EQ(static_cast<types::Double*>(result.get())->get(0), 23.0);

    context->addFunction(types::Function::createFunction(L"g", failing, L"libmod"));
    out.clear();
    EXPECT_EQ(Overload::call(L"g", in, 1, out), types::Callable::Error);
    auto pending = orvane::takePendingError();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->message, L"failing: broken.\n");
    EXPECT_EQ(pending->number, 12);
}

TEST_F(ContextTest, OverloadAsksTheResolverForUnknownNames)
{
    // The test keeps ownership of this function and the resolver only lends it out.
    std::unique_ptr<types::Function> loaded(types::Function::createFunction(L"late", countInputs, L"libmod"));
    std::vector<std::wstring> asked;
    Overload::setResolver([&](const std::wstring& name) -> types::Callable* {
        asked.push_back(name);
        return name == L"late" ? loaded.get() : nullptr;
    });
    types::typed_list in;
    types::typed_list out;
    ASSERT_EQ(Overload::call(L"late", in, 1, out), types::Callable::OK);
    std::unique_ptr<types::InternalType> result(out.at(0));
    // No inputs and one requested output: 0 * 10 + 1.
    EXPECT_EQ(static_cast<types::Double*>(result.get())->get(0), 1.0);

    out.clear();
    EXPECT_EQ(Overload::call(L"nothere", in, 1, out), types::Callable::Error);
    // Each name reached the resolver once, in the order of the calls, including the one that then
    // failed.
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"late", L"nothere"}));
    auto pending = orvane::takePendingError();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->message, L"Undefined function 'nothere'.\n");
    EXPECT_EQ(pending->number, 999);

    // The last argument changes the wording of the error from function to operator.
    EXPECT_EQ(Overload::call(L"%x_plus", in, 1, out, true), types::Callable::Error);
    EXPECT_EQ(orvane::takePendingError()->message, L"Undefined operator '%x_plus'.\n");
}

}  // namespace
