/*
 * Keeps the companion chip's registers as arrays with side effects on a few of them, and passes
 * the processor's PCI accesses to the host model of the secondary bus. An access enters Chip::read
 * or Chip::write, which pick the unit by offset and return false for whatever they do not decode.
 * A configuration cycle takes two steps: the address goes into ATU_SOCCAR, then an access to
 * ATU_SOCCDR makes conf_data run the cycle on the host. The Window devices read the same ATU array
 * at each access, so a register write steers them at once. attach() puts the registers and both
 * windows on the machine's bus.
 */
#include "sim/soc/i80312/i80312.h"

#include <cstring>

namespace sim::i80312 {

namespace {

enum : uint32_t {
	ATU_SOCCAR = 0xa8,
	ATU_SOCCDR = 0xb0,
	ATU_POCCAR = 0xa4,
	ATU_POCCDR = 0xac,
	ATU_ACR = 0x88,
	ACR_SADE = 0x4,
	PPB_BRIDGECTL = 0x3c,
	BC_SECONDARY_RESET = 0x00400000u,
};

// The secondary bus's outbound windows, decoded once the ATU enables them.
struct Window : Device {
	Window(Chip &c, bool io) : chip(c), io(io) {}
	const char *name() const override { return io ? "i80312-pci-io" : "i80312-pci-mem"; }
	uint64_t base() const { return io ? chip.atu[0x6c / 4] : chip.atu[0x68 / 4]; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (!(chip.atu[ATU_ACR / 4] & ACR_SADE))
			return false;
		return chip.host.space_read(io, base() + off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (!(chip.atu[ATU_ACR / 4] & ACR_SADE))
			return false;
		return chip.host.space_write(io, base() + off, width, val);
	}
	Chip &chip;
	bool io;
};

} // namespace

Chip::Chip(Machine &m, uint32_t base, uint32_t size)
    : host(m), sdram_base(base), sdram_size(size), m_(m)
{
	host.own_bus = 1;
	// Bus masters see SDRAM at the address the processor uses, so the base is given twice.
	host.set_inbound(base, base, size);
}

void
Chip::attach()
{
	m_.bus.attach(PMMR_BASE, PMMR_SIZE, this);
	m_.add_device<Window>(SIOW_BASE, IOW_SIZE, *this, true);
	m_.add_device<Window>(SMW_BASE, SMW_SIZE, *this, false);
}

// A secondary configuration cycle: type 0 selects the device by one
// address line from 11 up; the host bridge model takes the cycle in its
// own form. Nobody answering is a fault.
bool
Chip::conf_data(bool write, uint32_t *val)
{
	uint32_t a = atu[ATU_SOCCAR / 4];
	if (!(a & 1)) {
		const uint32_t sel = a >> 11;
		if (sel == 0 || (sel & (sel - 1)) != 0)
			return false;
		const unsigned dev = (unsigned)__builtin_ctz(sel);
		if (dev > 15)
			return false;
		// With a = 0x2000, sel is 4 and dev is 2, and the host gets 0x41000: select bit 18 plus
		// the device number in bits 11-15. The mask keeps the function and register bits.
		a = (1u << (16 + dev)) | (dev << 11) | (a & 0x7fc);
	}
	// Cleared first, so that an abort seen below belongs to this cycle.
	host.isr = 0;
	(void)host.write(pci::PciHost::CCAR, 4, a);
	if (write)
		return host.write(pci::PciHost::CCDR, 4, *val);
	if (!host.read(pci::PciHost::CCDR, 4, val) || (host.isr & pci::PciHost::ISR_MASTER_ABORT)) {
		host.isr = 0;
		conf_faults++;
		return false;
	}
	return true;
}

bool
Chip::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off < PPB_OFF + 0x100) {
		if (off + width > 0x100)
			return false;
		uint32_t v = 0;
		memcpy(&v, &ppb[off], width);
		*val = v;
		return true;
	}
	if (off >= ATU_OFF && off < ATU_OFF + 0x100) {
		const uint32_t r = off - ATU_OFF;
		if (width != 4)
			return false;
		if (r == ATU_SOCCDR)
			return conf_data(false, val);
		if (r == ATU_POCCDR)
			return false;	// nothing on the primary bus
		*val = atu[r / 4];
		return true;
	}
	if (off >= MEM_OFF && off < MEM_OFF + 0x100 && width == 4) {
		switch (off - MEM_OFF) {
		case 0x08: *val = sdram_base; return true;
		case 0x0c: *val = 0; return true;
		// The size counts in units of 4 MiB: 32 MiB reads as 8.
		case 0x10: *val = sdram_size >> 22; return true;
		default: return false;
		}
	}
	if (off >= GPIO_OFF && off < GPIO_OFF + 0x30 && width == 1) {
		*val = gpio[off - GPIO_OFF];
		return true;
	}
	if (off >= IIC_OFF && off < IIC_OFF + IIC_SIZE && width == 4) {
		// The shared I2C unit decodes 0x00 to 0x0c only, so the clock count is held here.
		if (off - IIC_OFF == 0x10) {
			*val = iic_clock_count;
			return true;
		}
		return iic.read(off - IIC_OFF, val);
	}
	return false;
}

bool
Chip::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off < PPB_OFF + 0x100) {
		if (off + width > 0x100)
			return false;
		// The control word is compared before and after the store because a narrow write may touch
		// just one of its bytes. Only a change from 0 to 1 counts as a reset; rewriting a set bit
		// does not.
		uint32_t old = 0;
		memcpy(&old, &ppb[PPB_BRIDGECTL], 4);
		memcpy(&ppb[off], &val, width);
		uint32_t bc = 0;
		memcpy(&bc, &ppb[PPB_BRIDGECTL], 4);
		if ((bc & BC_SECONDARY_RESET) && !(old & BC_SECONDARY_RESET))
			secondary_resets++;
		host.own_bus = ppb[0x19];
		return true;
	}
	if (off >= ATU_OFF && off < ATU_OFF + 0x100) {
		const uint32_t r = off - ATU_OFF;
		if (width != 4)
			return false;
		if (r == ATU_SOCCDR)
			return conf_data(true, &val);
		if (r == ATU_POCCDR)
			return false;
		atu[r / 4] = val;
		return true;
	}
	if (off >= GPIO_OFF && off < GPIO_OFF + 0x30 && width == 1) {
		gpio[off - GPIO_OFF] = (uint8_t)val;
		return true;
	}
	if (off >= IIC_OFF && off < IIC_OFF + IIC_SIZE && width == 4) {
		if (off - IIC_OFF == 0x10) {
			iic_clock_count = val & 0xffff;
			return true;
		}
		return iic.write(off - IIC_OFF, val);
	}
	return false;
}

} // namespace sim::i80312
