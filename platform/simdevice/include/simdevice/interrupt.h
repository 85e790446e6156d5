// Stopping a launch that runs too long, as a GPU's watchdog does: the
// interpreter's Ctrl-C handler calls it.
#ifndef ZELVAN_SIMDEVICE_INTERRUPT_H
#define ZELVAN_SIMDEVICE_INTERRUPT_H

namespace simdevice {

// Async-signal-safe. Ends the launch of user kernels (modules) running now,
// if any: its blocks stop, the interrupted threads leave the kernel's code
// as soon as they are found in it, and the launch fails with
// cudaErrorLaunchTimeout (the driver's CUDA_ERROR_LAUNCH_TIMEOUT). The
// device's own work and the toolbox's kernels finish the blocks they run;
// a grid spread over several workers takes no new ones. Does nothing when
// no such launch runs.
void interruptLaunch() noexcept;

}  // namespace simdevice

// The same under a plain name, for a caller that looks it up at run time
// (the shell, which links no device library).
extern "C" void zelvan_simdevice_interrupt_launch(void);

#endif
