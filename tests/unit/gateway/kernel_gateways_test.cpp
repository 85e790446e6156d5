// gpuBuild and gpuLoadFunction: check order, messages, the hand-over to
// %_gpuBuild, and gpuExit clearing kernel variables.
#include <string>
#include <vector>

#include "gateway_fixture.hxx"
#include "gateways.hxx"
#include "context.hxx"
#include "gpu_runtime.hxx"

namespace {

// Without rows the texts become an n x 1 column. With rows they fill a matrix of rows x (count /
// rows), so two texts and rows = 1 give 1 x 2. A given rows must be positive and divide the count
// without remainder.
types::String* strings(std::vector<const char*> texts, int rows = -1)
{
    const int count = static_cast<int>(texts.size());
    auto* s = new types::String(rows < 0 ? count : rows, rows < 0 ? 1 : count / rows);
    for (int k = 0; k < count; ++k) {
        s->set(k, texts[static_cast<std::size_t>(k)]);
    }
    return s;
}

// The 2 x 1 pair of module path and mode that gpuLoadFunction takes as its first argument. A mode
// other than Cuda serves the refusal case.
types::String* modulePair(const char* mode = "Cuda")
{
    return strings({ZELVAN_TEST_USER_MODULE, mode});
}

// What the stand-in %_gpuBuild was called with.
std::vector<std::wstring> buildInputs;
int buildOutputs = 0;

// Records its call in the two globals and returns one module pair, whatever nOut is. The cast is
// unchecked, so the inputs must be strings; the first entry of each is kept. Clearing the list
// first keeps a second call in the same test apart from the first.
types::Function::ReturnValue fakeBuild(types::typed_list& in, int nOut, types::typed_list& out)
{
    buildInputs.clear();
    for (types::InternalType* value : in) {
        buildInputs.push_back(static_cast<types::String*>(value)->get(0));
    }
    buildOutputs = nOut;
    out.push_back(modulePair());
    return types::Function::OK;
}

class KernelGatewayTest : public GatewayTest {
protected:
    // Starting the GPU is a step of its own because BothRefuseToRunBeforeGpuInit needs it not
    // initialised. Tests that reach the argument checks must call this first.
    void init() { ASSERT_EQ(callGateway(orvane_gpuInit, {}, 1).result, 0); }
};

TEST_F(KernelGatewayTest, TheModuleEntryRegistersBoth)
{
    for (const wchar_t* name : {L"gpuBuild", L"gpuLoadFunction"}) {
        // Emptied on each pass, so the function registered in the pass before cannot upset the
        // check that the other name is still unknown.
        symbol::Context::getInstance()->clearFunctions();
        EXPECT_EQ(libzelvan(name), 1);
        types::Function* function = symbol::Context::getInstance()->getFunction(name);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->getModule(), L"libzelvan");
        EXPECT_EQ(symbol::Context::getInstance()->getFunction(std::wstring(name) == L"gpuBuild" ? L"gpuLoadFunction"
                                                                                                : L"gpuBuild"),
                  nullptr);
    }
    symbol::Context::getInstance()->clearFunctions();
    // This name is only the beginning of a known one, which shows that names are compared in full.
    // The entry returns 1 here too, so its return value does not tell whether a function was
    // registered.
    EXPECT_EQ(libzelvan(L"gpuLoad"), 1);
    EXPECT_EQ(symbol::Context::getInstance()->getFunction(L"gpuLoadFunction"), nullptr);
}

TEST_F(KernelGatewayTest, BothRefuseToRunBeforeGpuInit)
{
    // The empty argument list is wrong as well, yet the message is about the initialisation. These
    // two gateways check it before the counts, whereas gpuInterp checks the counts first.
    const Call build = callGateway(orvane_gpuBuild, {}, 1);
    EXPECT_EQ(build.message, L"gpuBuild: gpu is not initialised. Please launch gpuInit() before use this function.");
    const Call load = callGateway(orvane_gpuLoadFunction, {}, 1);
    EXPECT_EQ(load.message,
              L"gpuLoadFunction: gpu is not initialised. Please launch gpuInit() before use this function.");
    EXPECT_EQ(load.number, 999);
    EXPECT_EQ(load.result, 2);
}

TEST_F(KernelGatewayTest, BuildHandsTheCallToTheInterpretersBuild)
{
    init();
    symbol::Context::getInstance()->addFunction(types::Function::createFunction(L"%_gpuBuild", fakeBuild, L"test"));
    Call call = callGateway(orvane_gpuBuild, {strings({"k.cu"}), strings({"-O3 -DX"})}, 2);
    EXPECT_EQ(call.result, 0);
    EXPECT_FALSE(call.hasError);
    EXPECT_EQ(buildInputs, (std::vector<std::wstring>{L"k.cu", L"-O3 -DX"}));
    EXPECT_EQ(buildOutputs, 2);
    ASSERT_EQ(call.outputs.size(), 1u);
    EXPECT_EQ(static_cast<types::String*>(call.outputs[0].get())->get(1), L"Cuda");

    call = callGateway(orvane_gpuBuild, {strings({"k.cu"})}, 1);
    EXPECT_EQ(buildInputs, (std::vector<std::wstring>{L"k.cu"}));
}

TEST_F(KernelGatewayTest, BuildWithoutAnInterpreterBuildReportsTheUndefinedFunction)
{
    init();
    const Call call = callGateway(orvane_gpuBuild, {strings({"k.cu"})}, 1);
    EXPECT_EQ(call.result, 2);
    EXPECT_EQ(call.message, L"Undefined function '%_gpuBuild'.\n");
}

// The inputs are a function so that each case builds new arguments when its turn comes. The label
// names the case in a failure, since all of them run in one test.
struct MessageCase {
    const char* label;
    types::Function::GW_FUNC gateway;
    std::function<Inputs()> inputs;
    int nOut;
    const wchar_t* message;
};

TEST_F(KernelGatewayTest, ArgumentMessages)
{
    init();
    // Each case breaks one rule and keeps the others, so its message can have only one cause. For
    // example, the pair given as a number is 2 x 1, the right size, and only its type is wrong.
    const std::vector<MessageCase> cases = {
        {"build: three inputs", orvane_gpuBuild, [] { return Inputs{strings({"a"}), strings({"b"}), strings({"c"})}; },
         1, L"gpuBuild: Wrong number of input argument(s): 1 to 2 expected.\n"},
        {"build: three outputs", orvane_gpuBuild, [] { return Inputs{strings({"a"})}; }, 3,
         L"gpuBuild: Wrong number of output argument(s): 1 to 2 expected.\n"},
        {"build: number", orvane_gpuBuild, [] { return Inputs{matrix(1, 1, 1)}; }, 1,
         L"gpuBuild: Wrong type for input argument #1: String expected.\n"},
        {"build: 1x2 strings", orvane_gpuBuild, [] { return Inputs{strings({"a", "b"}, 1)}; }, 1,
         L"gpuBuild: Wrong type for input argument #1: Scalar String expected.\n"},
        {"build: options a number", orvane_gpuBuild, [] { return Inputs{strings({"a"}), matrix(1, 1, 1)}; }, 1,
         L"gpuBuild: Wrong type for input argument #2: String expected.\n"},
        {"build: options 2x1", orvane_gpuBuild, [] { return Inputs{strings({"a"}), strings({"b", "c"})}; }, 1,
         L"gpuBuild: Wrong type for input argument #2: Scalar String expected.\n"},
        {"load: five inputs", orvane_gpuLoadFunction,
         [] { return Inputs{modulePair(), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1)}; }, 1,
         L"gpuLoadFunction: Wrong number of input argument(s): 6 expected.\n"},
        {"load: two outputs", orvane_gpuLoadFunction,
         [] {
             return Inputs{modulePair(), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                           matrix(1, 1, 1)};
         },
         2, L"gpuLoadFunction: Wrong number of output argument(s): 1 expected.\n"},
        {"load: pair a number", orvane_gpuLoadFunction,
         [] {
             return Inputs{matrix(2, 1, 1), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                           matrix(1, 1, 1)};
         },
         1, L"gpuLoadFunction: Wrong type for input argument #1: String expected.\n"},
        {"load: pair of three", orvane_gpuLoadFunction,
         [] {
             return Inputs{strings({"m", "Cuda", "x"}), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1),
                           matrix(1, 1, 1), matrix(1, 1, 1)};
         },
         1, L"gpuLoadFunction: Wrong size for input argument #1: String of size 2 expected.\n"},
        {"load: name a number", orvane_gpuLoadFunction,
         [] {
             return Inputs{modulePair(), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                           matrix(1, 1, 1)};
         },
         1, L"gpuLoadFunction: Wrong type for input argument #2: String expected.\n"},
        {"load: two names", orvane_gpuLoadFunction,
         [] {
             return Inputs{modulePair(), strings({"a", "b"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                           matrix(1, 1, 1)};
         },
         1, L"gpuLoadFunction: Wrong size for input argument #2: Scalar String expected.\n"},
        {"load: complex geometry", orvane_gpuLoadFunction,
         [] {
             // This is 1 x 1 but complex: the geometry must be real too, and the message is the
             // same as for a wrong size.
             auto* z = new types::Double(1, 1, true);
             return Inputs{modulePair(), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), z, matrix(1, 1, 1)};
         },
         1, L"gpuLoadFunction: Wrong type for input argument #5: Scalar expected.\n"},
        {"load: 1x2 geometry", orvane_gpuLoadFunction,
         [] {
             return Inputs{modulePair(), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 2, 1),
                           matrix(1, 1, 1)};
         },
         1, L"gpuLoadFunction: Wrong type for input argument #5: Scalar expected.\n"},
        {"load: string geometry", orvane_gpuLoadFunction,
         [] {
             return Inputs{modulePair(), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                           strings({"4"})};
         },
         1, L"gpuLoadFunction: Wrong type for input argument #6: Scalar expected.\n"},
        {"load: OpenCL mode", orvane_gpuLoadFunction,
         [] {
             // The message begins with the kernel name fill and not with the gateway's name, so
             // the name has been read by the time the mode is refused.
             return Inputs{modulePair("OpenCL"), strings({"fill"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                           matrix(1, 1, 1)};
         },
         1, L"fill: Wrong mode to load this kernel: Cuda mode expected.\n"},
    };
    for (const MessageCase& c : cases) {
        const Call call = callGateway(c.gateway, c.inputs(), c.nOut);
        EXPECT_EQ(call.result, 2) << c.label;
        EXPECT_EQ(call.number, 999) << c.label;
        EXPECT_EQ(call.message, c.message) << c.label;
        EXPECT_TRUE(call.outputs.empty()) << c.label;
    }
}

TEST_F(KernelGatewayTest, LoadFailuresReportTheDriverStatus)
{
    init();
    // A driver failure reports its own status instead of 999: 301 for a file that does not exist,
    // and below 500 for a good module without a kernel of that name.
    Call call = callGateway(orvane_gpuLoadFunction,
                            {strings({"/nonexistent/k.so", "Cuda"}), strings({"fill"}), matrix(1, 1, 1),
                             matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1)},
                            1);
    EXPECT_EQ(call.number, 301);
    EXPECT_EQ(call.message, L"gpuLoadFunction: Cuda error : the file specified was not found.\n\n");
    call = callGateway(orvane_gpuLoadFunction,
                       {modulePair(), strings({"nope"}), matrix(1, 1, 1), matrix(1, 1, 1), matrix(1, 1, 1),
                        matrix(1, 1, 1)},
                       1);
    EXPECT_EQ(call.number, 500);
    EXPECT_TRUE(call.outputs.empty());
}

TEST_F(KernelGatewayTest, GeometryIsTruncatedAndExitClearsKernelVariables)
{
    init();
    // The fractions tell truncation from rounding: 1.5, 2.9, 3 and 4.99 must become 1, 2, 3 and 4.
    // The first two are the local size and the last two the number of groups, each pair in the
    // reverse order of the display. The global size is therefore 4 * 2 = 8 by 3 * 1 = 3; rounding
    // would give 15 x 6.
    Call call = callGateway(orvane_gpuLoadFunction,
                            {modulePair(), strings({"fill"}), matrix(1, 1, 1.5), matrix(1, 1, 2.9), matrix(1, 1, 3),
                             matrix(1, 1, 4.99)},
                            1);
    ASSERT_EQ(call.result, 0);
    ASSERT_EQ(call.outputs.size(), 1u);
    // Released so that the call does not delete the kernel while the variable k still refers to
    // it.
    types::InternalType* kernel = call.outputs[0].release();
    EXPECT_EQ(kernel->getTypeStr(), L"DeviceKernel");
    std::wostringstream shown;
    static_cast<types::UserType*>(kernel)->toString(shown);
    EXPECT_EQ(shown.str(), L"Cuda Kernel : fill\nGlobal Work Size 8 x 3\nLocal Work Size 2 x 1\n");

    symbol::Context* context = symbol::Context::getInstance();
    context->put(symbol::Symbol(L"k"), kernel);
    // A GPU matrix and a host matrix stand beside the kernel, to show that gpuExit clears both
    // kinds of device variable and leaves the host one.
    Call a = callGateway(orvane_gpuAlloc, {matrix(1, 1, 2), matrix(1, 1, 2)}, 1);
    context->put(symbol::Symbol(L"a"), a.outputs[0].release());
    context->put(symbol::Symbol(L"m"), matrix(2, 2, 1));
    EXPECT_EQ(callGateway(orvane_gpuExit, {}, 1).result, 0);
    EXPECT_EQ(context->get(symbol::Symbol(L"k")), nullptr);
    EXPECT_EQ(context->get(symbol::Symbol(L"a")), nullptr);
    EXPECT_NE(context->get(symbol::Symbol(L"m")), nullptr);
    EXPECT_EQ(isGpuInit(), 0);
}

}  // namespace
