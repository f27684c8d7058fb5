// IQ80321: Intel's evaluation board for the i80321 XScale I/O processor.
// SDRAM at 0xA0000000, sized through the memory controller; the on-board
// window at 0xFE800000 holds the console 16550 (byte stride) and the two
// digits of the seven-segment display; PCI slots on the processor's bus.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/soc/i80321/i80321.h"

namespace sim {

inline constexpr uint32_t IQ80321_RAM_BASE = 0xA0000000u;
inline constexpr uint32_t IQ80321_IMAGE_PA = 0xA0200000u;
inline constexpr uint32_t IQ80321_UART_BASE = 0xFE800000u;
inline constexpr uint64_t IQ80321_UART_HZ = 1843200;
inline constexpr uint32_t IQ80321_7SEG_MSB = 0xFE840000u;
inline constexpr uint32_t IQ80321_7SEG_LSB = 0xFE850000u;
// The UART's interrupt: external input 1.
inline constexpr unsigned IQ80321_UART_SOURCE = 28;
// The slot the disk controller sits in (pin A: source 27).
inline constexpr unsigned IQ80321_IDE_SLOT = 4;
// A second disk controller's slot (pin A on source 29), the one the SCSI
// adapter and the Ethernet card take otherwise.
inline constexpr unsigned IQ80321_SATA_SLOT = 6;
// The SCSI adapter's slot (pin A on source 29), filled when disks are
// given for its bus.
inline constexpr unsigned IQ80321_SCSI_SLOT = 6;
// The Ethernet card's slot, filled when the board has a host link.
inline constexpr unsigned IQ80321_NET_SLOT = 6;
// The longest image the loader places: the kernel's reserve from its link
// address up to 1 MiB below its virtual memory.
inline constexpr uint32_t IQ80321_IMAGE_MAX = 0x00D00000u;

// One digit of the display: a write-only byte; every write is kept for
// tests, with the digit it went to.
class Iq80321Display : public Device {
public:
	Iq80321Display(std::vector<uint16_t> &log, unsigned digit) : log_(log), digit_(digit) {}
	const char *name() const override { return "iq80321-7seg"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off != 0 || width != 1)
			return false;
		log_.push_back((uint16_t)(digit_ << 8 | (val & 0xFF)));
		return true;
	}

private:
	std::vector<uint16_t> &log_;
	unsigned digit_;
};

BoardDesc board_iq80321();

// A board built like the IQ80321: its own PCI interrupt lines, the slot
// and chip of its disk controller, and the slots and cards its SCSI
// adapter and Ethernet card take unless the machine names others.
struct Iq80321Build {
	const char *name;
	std::vector<i80321::Config::PinRoute> pins;
	unsigned ide_slot;
	const char *ide_chip;
	unsigned scsi_slot = IQ80321_SCSI_SLOT;
	const char *scsi_card = "ahc";
	unsigned net_slot = IQ80321_NET_SLOT;
	const char *net_card = "fxp";
};
BoardDesc iq80321_built(const Iq80321Build &v);
BoardDesc board_cp3100();

} // namespace sim
