// User modules of the simulated device: a shared object built from a user's
// CUDA source carries a table of its kernels, which cuModuleLoad reads.
//
// The build compiles the source with device_kernel.h and appends
//
//   ZELVAN_MODULE_BEGIN
//   ZELVAN_MODULE_KERNEL(axpy)
//   ZELVAN_MODULE_KERNEL(reduce)
//   ZELVAN_MODULE_END
//
// The object is recognised before it is opened: its ELF section
// ".zelvan_module" must start with kModuleMagic, so no code of a foreign file
// runs. Only then is it opened and zelvan_module_table() called.
#ifndef ZELVAN_SIMDEVICE_MODULE_TABLE_H
#define ZELVAN_SIMDEVICE_MODULE_TABLE_H

#include <type_traits>

#include "simdevice/device_kernel.h"

namespace simdevice {

// The section contents: 16 bytes, the version number in the text.
#define ZELVAN_MODULE_SECTION ".zelvan_module"
#define ZELVAN_MODULE_MAGIC "ZELVAN-SIMMOD-01"
constexpr unsigned kModuleTableVersion = 1;

// One kernel parameter as the launch must supply it.
struct ModuleParameter {
    unsigned offset;   // aligned to its size, as the packed buffer holds it
    unsigned size;
    unsigned pointer;  // 1 for a pointer: must be null or inside a device allocation
};

struct ModuleKernel {
    const char* name;
    const ModuleParameter* parameters;
    unsigned parameterCount;
    unsigned parameterBytes;  // end of the last parameter
    KernelThunk thunk;
    KernelMode mode;
};

struct ModuleTable {
    unsigned version;
    unsigned kernelCount;
    const ModuleKernel* kernels;
};

namespace detail {

template <class Signature>
struct ParameterList;

template <class... A>
struct ParameterList<void (*)(A...)> {
    static constexpr unsigned count = sizeof...(A);
    static constexpr ArgumentOffsets<A...> offsets{};
    static constexpr ModuleParameter at(unsigned i)
    {
        constexpr unsigned sizes[count == 0 ? 1 : count] = {static_cast<unsigned>(sizeof(A))...};
        constexpr unsigned pointers[count == 0 ? 1 : count] = {(std::is_pointer<A>::value ? 1u : 0u)...};
        return ModuleParameter{static_cast<unsigned>(offsets.at[i]), sizes[i], pointers[i]};
    }
    static constexpr unsigned bytes()
    {
        return count == 0 ? 0 : at(count - 1).offset + at(count - 1).size;
    }
};

template <auto Kernel, class List = ParameterList<decltype(Kernel)>, class I = std::make_index_sequence<List::count>>
struct KernelParameters;

template <auto Kernel, class List, std::size_t... I>
struct KernelParameters<Kernel, List, std::index_sequence<I...>> {
    static constexpr ModuleParameter list[sizeof...(I) == 0 ? 1 : sizeof...(I)] = {List::at(I)...};
};

// How the executor runs a kernel of the table; the build specializes it for
// the kernels it has rewritten block-structured.
template <auto Kernel>
struct ModuleKernelMode {
    static constexpr KernelMode value = KernelMode::threads;
};

template <auto Kernel>
constexpr ModuleKernel moduleKernel(const char* name)
{
    using List = ParameterList<decltype(Kernel)>;
    return ModuleKernel{name, KernelParameters<Kernel>::list, List::count, List::bytes(), thunkFor<Kernel>(),
                        ModuleKernelMode<Kernel>::value};
}

}  // namespace detail
}  // namespace simdevice

#define ZELVAN_MODULE_BEGIN                                                                                 \
    __attribute__((section(ZELVAN_MODULE_SECTION), used)) static const char zelvan_module_marker[16] = { \
        'Z', 'E', 'L', 'V', 'A', 'N', '-', 'S', 'I', 'M', 'M', 'O', 'D', '-', '0', '1'};               \
    static const ::simdevice::ModuleKernel zelvan_module_kernels[] = {
#define ZELVAN_MODULE_KERNEL(kernel) ::simdevice::detail::moduleKernel<&kernel>(#kernel),
#define ZELVAN_MODULE_END                                                                                \
    {nullptr, nullptr, 0, 0, nullptr, ::simdevice::KernelMode::threads}};                               \
    static const ::simdevice::ModuleTable zelvan_module_table_data = {                                  \
        ::simdevice::kModuleTableVersion,                                                                \
        static_cast<unsigned>(sizeof(zelvan_module_kernels) / sizeof(zelvan_module_kernels[0]) - 1),    \
        zelvan_module_kernels};                                                                          \
    extern "C" __attribute__((visibility("default"))) const ::simdevice::ModuleTable* zelvan_module_table() \
    {                                                                                                    \
        return &zelvan_module_table_data;                                                                \
    }

#endif
