// Device state of the simulated device.
