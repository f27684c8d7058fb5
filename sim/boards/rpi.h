// RPI: a Raspberry Pi (BCM2835, ARM1176JZF-S). RAM from 0 (512 MiB unless
// --ram says otherwise), of which the firmware gives the ARM all but the
// VideoCore's 64 MiB at the top; the peripherals at 0x20000000; the PL011
// at 0x20201000 is the console.
#pragma once

#include "sim/machine/machine.h"
#include "sim/soc/bcm2835/bcm2835.h"

namespace sim {

// Where the firmware places the kernel and its tagged list.
inline constexpr uint32_t RPI_IMAGE_PA = 0x8000;
inline constexpr uint32_t RPI_ATAGS_PA = 0x100;
inline constexpr uint32_t RPI_MACHINE_TYPE = 0xc42;

BoardDesc board_rpi();

// The firmware model and the SoC of the machine, once it is an RPI.
bcm2835::Firmware *rpi_firmware(Machine &m);
bcm2835::Soc *rpi_soc(Machine &m);
// Its USB host core, for tests that plug their own devices.
class DwcOtg;
DwcOtg *rpi_otg(Machine &m);

} // namespace sim
