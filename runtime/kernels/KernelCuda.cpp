// The kernel value: display, copies and the call that launches the kernel.
#include <cstdio>
#include <cstring>
#include <string>

#include "GpuKernel.hxx"
#include "charEncoding.h"
#include "device_api.h"
#include "double.hxx"
#include "gpu_runtime.hxx"
#include "int.hxx"
#include "internal_error.hxx"
#include "localization.h"

namespace {

// A failed argument or option: the translated, filled message.
struct InvokeMessage {
    // Complete when thrown: invoke hands it on as the error text without adding anything.
    std::string text;
};

// Formats twice: the first pass only measures, the second writes into a string of that size. The
// format has to take a string and then an int, in translations too. The exception is meant for
// invoke, which catches it and clears the pending arguments.
[[noreturn]] void fail(const char* format, const char* name, int position)
{
    const char* translated = gettext(format);
    const int length = std::snprintf(nullptr, 0, translated, name, position);
    // A negative length reports a formatting error and becomes an empty text instead of a huge
    // size.
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(&text[0], text.size() + 1, translated, name, position);
    throw InvokeMessage{text};
}

// Works like fail, but also lists the four accepted option names, which must match those compared
// in applyOptions.
[[noreturn]] void failOption(const char* name, int position)
{
    const char* translated =
        gettext("%s: Wrong value for optional input argument #%d: '%s', '%s', '%s' or '%s' expected.\n");
    const int length = std::snprintf(nullptr, 0, translated, name, position, "gridX", "gridY", "blockX", "blockY");
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(&text[0], text.size() + 1, translated, name, position, "gridX", "gridY", "blockX", "blockY");
    throw InvokeMessage{text};
}

// Truncation toward zero, limited to the int range; NaN gives 0.
int truncated(double value)
{
    // Only NaN differs from itself. It is sorted out first because it would pass both range tests
    // and reach the cast, which is undefined for it.
    if (!(value == value)) {
        return 0;
    }
    // The limits are tested before the cast, as converting an out-of-range double is undefined. So
    // 3e9 gives 2147483647, while 7.9 reaches the cast and gives 7.
    if (value >= 2147483647.0) {
        return 2147483647;
    }
    if (value <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int>(value);
}

}  // namespace

GpuKernel::GpuKernel() = default;

// The interpreter base starts fresh rather than being copied, and the name is duplicated so that
// each kernel owns its characters.
GpuKernel::GpuKernel(const GpuKernel& other)
    : types::UserType(), blockX(other.blockX), blockY(other.blockY), gridX(other.gridX), gridY(other.gridY)
{
    setName(other.name.get());
}

GpuKernel& GpuKernel::operator=(const GpuKernel& other)
{
    // Needed for more than speed: setName frees the old name before copying, so self-assignment
    // would read freed memory.
    if (this != &other) {
        blockX = other.blockX;
        blockY = other.blockY;
        gridX = other.gridX;
        gridY = other.gridY;
        setName(other.name.get());
    }
    return *this;
}

GpuKernel::~GpuKernel() = default;

// Stores a private copy; null removes the name. The text must not point into the current name,
// which is freed before the characters are copied.
void GpuKernel::setName(const char* text)
{
    if (text == nullptr) {
        name.reset();
        return;
    }
    const std::size_t length = std::strlen(text);
    name.reset(new char[length + 1]);
    std::memcpy(name.get(), text, length + 1);
}

GpuKernel* GpuKernel::clone()
{
    return nullptr;
}

// marshal compares type names, so a kernel passed as a kernel argument is rejected by this one.
std::wstring GpuKernel::getTypeStr()
{
    return L"DeviceKernel";
}

std::wstring GpuKernel::getShortTypeStr()
{
    return L"dk";
}

// The array holds Y before X, block before grid: {2, 8, 3, 16} means blocks of 8 x 2 in a grid of
// 16 x 3.
KernelCuda::KernelCuda(KernelType* kernel, const int* geometry, const char* name)
    : KernelCuda(kernel, geometry[1], geometry[0], geometry[3], geometry[2], name)
{
}

// The kernel record is borrowed from its module, not owned. The generation noted here lets invoke
// recognise a record whose context has since been released.
KernelCuda::KernelCuda(KernelType* kernel, int blockX, int blockY, int gridX, int gridY, const char* name)
    : kernel(kernel), generation(gpuContextGeneration())
{
    this->blockX = blockX;
    this->blockY = blockY;
    this->gridX = gridX;
    this->gridY = gridY;
    setName(name);
}

// Temporaries are not copied, since they belong to the launches of the other object. The
// generation is, so a copy of a stale kernel stays stale.
KernelCuda::KernelCuda(const KernelCuda& other) : GpuKernel(other), kernel(other.kernel), generation(other.generation)
{
}

KernelCuda& KernelCuda::operator=(const KernelCuda& other)
{
    if (this != &other) {
        GpuKernel::operator=(other);
        kernel = other.kernel;
        generation = other.generation;
        temporaries.clear();
    }
    return *this;
}

KernelCuda::~KernelCuda()
{
    temporaries.clear();
}

bool KernelCuda::hasToString()
{
    return true;
}

bool KernelCuda::toString(std::wostringstream& ostr)
{
    ostr << L"Cuda Kernel : " << orvane::toWide(name ? name.get() : "") << std::endl;
    // The grid counts blocks, so the global size is grid times block. Widening comes before the
    // multiplication: 65536 x 65536 would overflow an int.
    ostr << L"Global Work Size " << static_cast<long long>(gridX) * blockX << L" x "
         << static_cast<long long>(gridY) * blockY << std::endl;
    ostr << L"Local Work Size " << blockX << L" x " << blockY << std::endl;
    return true;
}

GpuKernel* KernelCuda::clone()
{
    KernelCuda* copy = new KernelCuda(kernel, blockX, blockY, gridX, gridY, name.get());
    // The constructor stamps the present generation. Restoring the original one keeps a clone of a
    // stale kernel from passing the test in invoke with a dead record.
    copy->generation = generation;
    return copy;
}

bool KernelCuda::hasInvokeOption()
{
    return true;
}

GpuPointer::GpuType KernelCuda::getGpuType()
{
    return GpuPointer::Cuda;
}

// Pushes the arguments in call order, and the record aligns each one: an int32, a matrix and an
// int32 land at offsets 0, 8 and 16, making 20 bytes. A throw leaves the earlier arguments pushed,
// which invoke then clears.
void KernelCuda::marshal(types::typed_list& in)
{
    const char* kernelName = name.get();
    int position = 0;
    for (types::InternalType* value : in) {
        ++position;
        if (value->isUserType()) {
            if (value->getTypeStr() != L"DeviceDataType") {
                fail("%s: Wrong type for input argument #%d: Device Datatype expected.\n", kernelName, position);
            }
            GpuPointer* matrix = static_cast<GpuPointer*>(value);
            if (matrix->getGpuType() != GpuPointer::Cuda) {
                fail("%s: Wrong type for input argument #%d: A Cuda pointer expected.\n", kernelName, position);
            }
            // Its device memory went with an earlier context.
            PointerCuda* cuda = dynamic_cast<PointerCuda*>(matrix);
            if (cuda != nullptr && cuda->isStale()) {
                throw GpuError(gettext("GPU matrix of a released GPU context.\n"), 999);
            }
            kernel->pushPointer(matrix->getGpuPtr());
        } else if (value->isDouble()) {
            types::Double* matrix = static_cast<types::Double*>(value);
            // A real scalar travels by value as 8 bytes; a complex scalar takes the matrix path
            // below and arrives as a pointer.
            if (!matrix->isComplex() && matrix->isScalar()) {
                kernel->pushDouble(matrix->get(0));
                continue;
            }
            if (matrix->isEmpty()) {
                fail("%s: Wrong size for input argument #%d: Non empty matrix expected.\n", kernelName, position);
            }
            std::unique_ptr<GpuPointer> copy;
            if (matrix->isComplex()) {
                copy.reset(new PointerCuda(matrix->get(), matrix->getImg(), matrix->getDims(), matrix->getDimsArray()));
            } else {
                copy.reset(new PointerCuda(matrix->get(), matrix->getDims(), matrix->getDimsArray()));
            }
            // The raw pointer is taken before the move empties copy. The matrix is kept in
            // temporaries because the launch comes after this method returns and the kernel may
            // still be running when invoke ends.
            GpuPointer* kept = copy.get();
            temporaries.push_back(std::move(copy));
            kernel->pushPointer(kept->getGpuPtr());
        } else if (value->isInt32()) {
            types::Int32* number = static_cast<types::Int32*>(value);
            if (!number->isScalar()) {
                fail("%s: Wrong type for input argument #%d: Scalar int32 expected.\n", kernelName, position);
            }
            kernel->pushInt(number->get(0));
        } else {
            fail("%s: Wrong type for of input argument #%d: Device Datatype, Matrix or Int32 expected.\n", kernelName,
                 position);
        }
    }
}

// Settings are stored in the kernel itself, so they also hold for later calls and show in
// toString. Positions in messages count the options alone, starting at 1.
void KernelCuda::applyOptions(types::optional_list& opt)
{
    const char* kernelName = name.get();
    int position = 0;
    for (auto& option : opt) {
        ++position;
        types::InternalType* value = option.second;
        if (value == nullptr || !value->isDouble() || !static_cast<types::Double*>(value)->isScalar()) {
            fail("%s: Wrong type for input argument #%d: Scalar expected.\n", kernelName, position);
        }
        const int setting = truncated(static_cast<types::Double*>(value)->get(0));
        if (option.first == L"gridX") {
            gridX = setting;
        } else if (option.first == L"gridY") {
            gridY = setting;
        } else if (option.first == L"blockX") {
            blockX = setting;
        } else if (option.first == L"blockY") {
            blockY = setting;
        } else {
            failOption(kernelName, position);
        }
    }
}

// Arguments and options have to be in place before launch, which sends the collected parameters
// with the block and grid sizes. Failures of either kind leave here as InternalError.
bool KernelCuda::invoke(types::typed_list& in, types::optional_list& opt, int, types::typed_list&)
{
    const Context<ModeDefinition<0>>* context = getCudaContext();
    // The record went with the context it was loaded in.
    if (context == nullptr || generation != gpuContextGeneration()) {
        throw ast::InternalError(std::string(gettext("Kernel of a released GPU context.\n")));
    }
    // Never popped, as in every value operation of the runtime.
    cuCtxPushCurrent(context->cuContext);
    // Frees the matrices of the previous call, only now that the context is current again.
    temporaries.clear();
    try {
        marshal(in);
        applyOptions(opt);
        kernel->launch(blockX, blockY, gridX, gridY);
    } catch (const InvokeMessage& message) {
        // launch resets the argument offset only on success, so every failing path clears the
        // record; otherwise the next call would append to leftover arguments.
        kernel->clear();
        throw ast::InternalError(message.text);
    } catch (const GpuError& e) {
        kernel->clear();
        throw ast::InternalError(std::string(e.what()));
    } catch (...) {
        kernel->clear();
        throw;
    }
    return true;
}
