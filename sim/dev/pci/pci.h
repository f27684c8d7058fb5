// The PCI host model every PCI device model plugs into: functions with
// their 256-byte configuration spaces, buses of 32 devices by 8 functions,
// PCI-PCI bridges, and a host bridge that runs configuration cycles through
// an address and a data register and decodes its outbound windows against
// the functions' enabled base address registers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::pci {

enum class BarKind { Io, Mem32, Mem1M, Mem64, Rom };

class PciBus;

// One function's configuration space. Every byte has a writable mask and a
// write-1-to-clear mask; everything else is read-only. Register windows a
// device model serves go through mem_read/mem_write (offsets within the BAR).
class PciFunction {
public:
	PciFunction(uint16_t vendor, uint16_t product, uint32_t class_rev, uint8_t header = 0);
	virtual ~PciFunction() = default;

	uint32_t conf_read(uint32_t reg) const;
	void conf_write(uint32_t reg, uint32_t val);
	// After a configuration write to the dword at reg took effect: for a
	// model whose registers answer the system (a firmware's handshake).
	virtual void conf_written(uint32_t) {}

	// Test set-up: bytes as they read, bypassing the masks.
	void poke(uint32_t reg, uint32_t val);
	uint32_t peek(uint32_t reg) const;
	void set_masks(uint32_t reg, uint32_t writable, uint32_t w1c = 0);

	// A base address register sized `size` (a power of two) at reg; a 64-bit
	// one takes reg + 4 too. The ROM kind belongs at 0x30 (0x38 on bridges).
	void add_bar(uint32_t reg, BarKind kind, uint64_t size, bool prefetch = false);
	// A capability entry of len bytes (a multiple of 4) chained after the
	// last one, from 0x40 up; body[0] is the first dword (id and next are
	// filled in). Returns its offset.
	uint8_t add_cap(uint8_t id, std::vector<uint32_t> body);
	// Power management: D1/D2 support as the capabilities word says.
	uint8_t add_pm(bool d1, bool d2, uint16_t version = 2);
	// Vital product data: the words an address/flag handshake reaches.
	uint8_t add_vpd(std::vector<uint32_t> words);
	std::vector<uint32_t> vpd;
	// Reads of the VPD register that still see a request unanswered.
	unsigned vpd_polls = 0;
	void set_pin(uint8_t pin) { cfg_[0x3d] = pin; }
	uint8_t power_state() const;

	// Decoding as the command register enables it.
	bool io_enabled() const { return cfg_[4] & 1; }
	bool mem_enabled() const { return cfg_[4] & 2; }
	bool master_enabled() const { return cfg_[4] & 4; }
	// The BAR (by reg) whose enabled window holds the address, or 0.
	virtual uint32_t decode(bool io, uint64_t addr, uint64_t *off) const;

	virtual bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val);
	virtual bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val);

	uint8_t header_type() const { return cfg_[0x0e] & 0x7f; }
	uint64_t writes = 0;	// configuration writes that reached this function
	virtual class PciBridge *as_bridge() { return nullptr; }

	struct Bar {
		uint32_t reg;
		BarKind kind;
		uint64_t size;
	};
	const std::vector<Bar> &bars() const { return bars_; }
	uint64_t bar_base(const Bar &b) const;

protected:
	std::array<uint8_t, 256> cfg_{};
	std::array<uint8_t, 256> wmask_{};
	std::array<uint8_t, 256> w1c_{};
	std::vector<Bar> bars_;
	uint8_t last_cap_ = 0;
	uint8_t next_free_ = 0x40;
	uint8_t vpd_at_ = 0;
	mutable unsigned vpd_pending_ = 0;
	mutable uint32_t vpd_done_ = 0;	// the register once answered
};

// 32 devices by 8 functions; absent slots answer nothing (master abort).
class PciBus {
public:
	PciFunction *add(unsigned dev, unsigned fn, std::unique_ptr<PciFunction> f);
	template <class T, class... A>
	T *make(unsigned dev, unsigned fn, A &&...a)
	{
		return static_cast<T *>(add(dev, fn, std::make_unique<T>(std::forward<A>(a)...)));
	}
	PciFunction *at(unsigned dev, unsigned fn) const
	{
		return dev < 32 && fn < 8 ? slots_[dev * 8 + fn].get() : nullptr;
	}
	template <class F>
	void each(F f) const
	{
		for (unsigned i = 0; i < 256; i++)
			if (slots_[i])
				f(i / 8, i % 8, *slots_[i]);
	}

private:
	std::array<std::unique_ptr<PciFunction>, 256> slots_;
};

// A type-1 function: bus numbers, I/O, memory and prefetchable windows, and
// the secondary bus behind it.
class PciBridge : public PciFunction {
public:
	PciBridge(uint16_t vendor = 0x1011, uint16_t product = 0x0026, bool io32 = true,
	    bool pmem64 = false);
	PciBridge *as_bridge() override { return this; }
	PciBus secondary;
	uint8_t primary_no() const { return cfg_[0x18]; }
	uint8_t secondary_no() const { return cfg_[0x19]; }
	uint8_t subordinate_no() const { return cfg_[0x1a]; }
	bool forwards_io(uint64_t addr) const;
	bool forwards_mem(uint64_t addr) const;
};

// Test and board hooks see configuration cycles as (bus, device, function).
struct Address {
	unsigned bus, dev, fn;
};

// The host bridge: an address register and a data register for
// configuration cycles, a status word whose master-abort flag an unclaimed
// read sets, and outbound memory and I/O windows.
class PciHost : public sim::Device {
public:
	enum : uint32_t {
		ISR = 0x88,		// error flags, write 1 to clear
		CCAR = 0xa4,		// configuration cycle address
		CCDR = 0xac,		// configuration cycle data
		XSR = 0xe4,		// bits 8-15: own bus number
		REGS_SIZE = 0x100,
		ISR_MASTER_ABORT = 0x08,
	};
	explicit PciHost(sim::Machine &m) : m_(m) {}
	const char *name() const override { return "pci-host"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	PciBus root;
	uint8_t own_bus = 0;
	uint32_t isr = 0;
	uint64_t cycles = 0;	// configuration cycles run

	// The function a configuration cycle to (bus, dev, fn) reaches, or null.
	PciFunction *route(unsigned bus, unsigned dev, unsigned fn) const;
	// Every function, with its bus number as the bridges now say.
	void each(const std::function<void(unsigned bus, unsigned dev, unsigned fn,
	    PciFunction &)> &f) const;

	// Outbound windows: CPU physical [base, base + size) reaches PCI
	// addresses from pci_base on.
	void map_window(bool io, uint32_t base, uint32_t size, uint64_t pci_base);
	bool space_read(bool io, uint64_t addr, uint32_t width, uint32_t *val);
	bool space_write(bool io, uint64_t addr, uint32_t width, uint32_t val);

	// Bus-master DMA: PCI address → host bytes through an inbound window
	// onto RAM, or null (master abort) outside them or without bus
	// mastering. set_inbound sets window 0; a bridge with more sets each.
	static constexpr unsigned NINBOUND = 3;
	void set_inbound(uint64_t pci_base, uint32_t ram_pa, uint32_t size);
	void set_inbound_window(unsigned n, uint64_t pci_base, uint32_t ram_pa, uint32_t size);
	uint8_t *dma_ptr(const PciFunction &f, uint64_t addr, uint32_t len);

	// Interrupt pins: a board table from (device on the root bus, pin 1-4
	// after swizzling) to a level line.
	std::function<void(unsigned dev, unsigned pin, bool level)> route_pin;
	void set_pin_level(const PciFunction &f, bool level);

private:
	PciFunction *find_in(const PciBus &b, unsigned busno, unsigned bus, unsigned dev,
	    unsigned fn) const;
	bool locate(const PciFunction &f, unsigned *rootdev, unsigned *pin) const;
	sim::Machine &m_;
	uint32_t ccar_ = 0;
	struct Inbound {
		uint64_t base = 0;
		uint32_t pa = 0, size = 0;
	} in_[NINBOUND];
};

// A memory-mapped configuration window: the bridge decodes each access's
// offset into a configuration cycle.
template <class Bridge>
struct ConfWindow : sim::Device {
	ConfWindow(Bridge &b, const char *n) : bridge(b), name_(n) {}
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return bridge.conf(false, off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return bridge.conf(true, off, width, &val);
	}
	Bridge &bridge;
	const char *name_;
};

// Little-endian words in descriptors the device models read and write
// by bus mastering.
inline uint32_t
dma_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void
dma_put_le32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

} // namespace sim::pci
