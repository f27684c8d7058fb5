// A PCI IDE controller function: two task-file channels with two ATA disks
// each (drive chosen by device-register bit 4), in native-PCI mode behind
// base address registers 0x10/0x14 and 0x18/0x1C (command block, control
// register at offset 2 of the control window) or at the compatibility
// addresses, and the bus-master DMA block at 0x20 whose engine walks
// physical region descriptor tables through the host's inbound window.
// With the Acard ids it also carries the chip's timing registers 0x40-0x57
// and the cable bits of 0x48; with the CMD vendor id the CMD 064x's
// registers 0x50-0x7F with their interrupt and cable bits (the Silicon
// Image 0680's 0x80-0xBF with its clock and cable bits); with the
// HighPoint id the timing words 0x40-0x4F, the channel enables of 0x50/0x51
// and the cable bits of 0x5A; with the Promise id the controller state word
// 0x50, the timing words 0x60-0x6F and a 64-byte bus-master block holding
// the chip's mode bytes, system control register (its interrupt bits live)
// and the per-channel ATAPI registers; with a SiI3112/3512 id the SATALink's
// BA5 space (memory BAR 0x24: each port's SATA control, status and error
// words, DMA enable words and FIFO registers) and its configuration 0x88;
// with BA5 decoding off (bit 16 of 0x88 clear) the BAR answers nothing and
// the same words are reached through the window at configuration 0xC0
// (offset) and 0xC4 (value).
// The SiI3114 has four ports and no IDE windows: each port's task file
// (0x80 + 0x40 x (n & 1)), control byte (+0x0A) and bus-master block
// (8 x (n & 1)) sit in BA5 beside its SATA words, ports 2 and 3 0x200 on.
// The Intel 31244 (vendor 0x8086, product 0x3200) with interface 0 is wired
// for direct port access: four one-drive ports in the memory window at
// 0x10, each port's task file, control byte, SATA registers and bus-master
// block in its 512-byte part of it.
// The Promise SATA chips (products 0x33xx, 0x35xx, 0x3Dxx) and their
// parallel 0x66xx relatives keep every channel in the memory BAR at 0x1C:
// task file at 0x200 + 0x80 x n, the DMA engine's pointer, error status and
// command words after it, SATA registers at 0x400 + 0x100 x n, one
// interrupt status word at 0x40 (bit n + 1 for channel n); 0x20 is a
// bus-master BAR the driver maps but does not use.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"

namespace sim::pci {

struct PciIdeConfig {
	uint16_t vendor = 0x1191;	// Acard
	uint16_t product = 0x0008;	// ATP865
	uint8_t revision = 0x02;
	uint8_t subclass = 0x01;	// IDE
	uint8_t interface = 0x85;	// bus-master, both channels native
	bool chip_regs = true;		// the Acard registers 0x40-0x57
	uint8_t cable40 = 0;		// bit n: channel n has a 40-conductor cable
	uint8_t disabled = 0;		// bit n: the chip's enable for channel n is off
	uint8_t pin = 1;		// INTA
	bool bm_block = true;		// a bus-master block at 0x20
	bool cmd1_block = true;		// channel 1's command block at 0x18
	uint8_t cacheline = 0;		// configuration 0x0C as the firmware left it
	bool cacheline_ro = false;	// a cache-line register that always reads 0
	bool ssc = false;		// 31244: spread-spectrum clocking in 0x340
};

class PciIde : public PciFunction {
public:
	// Register offsets of one channel's part of the bus-master block.
	enum : uint32_t { BM_CMD = 0, BM_STATUS = 2, BM_PRD = 4 };
	enum : uint8_t {
		BMC_START = 0x01, BMC_READ = 0x08,	// READ: the engine writes memory
		BMS_ACTIVE = 0x01, BMS_ERROR = 0x02, BMS_INTR = 0x04, BMS_DRV0 = 0x20,
		BMS_DRV1 = 0x40,
	};

	PciIde(Machine &m, PciHost &host, const PciIdeConfig &cfg);

	// A disk behind (channel, drive); false with a message on failure.
	bool attach_disk(unsigned chan, unsigned drive, const std::string &path, std::string *err);
	// A device of the caller's making (a packet device, a faulty disk).
	void attach_device(unsigned chan, unsigned drive, std::unique_ptr<AtaDisk> d);
	AtaDisk *disk(unsigned chan, unsigned drive) const
	{
		return ch_[chan].disk[drive].get();
	}

	void conf_written(uint32_t reg) override;
	uint32_t decode(bool io, uint64_t addr, uint64_t *off) const override;
	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	// The bus-master registers of a channel as the driver sees them.
	uint8_t bm_cmd(unsigned chan) const { return ch_[chan].bm_cmd; }
	uint8_t bm_status(unsigned chan) const { return ch_[chan].bm_status; }
	void set_bm_status(unsigned chan, uint8_t v) { ch_[chan].bm_status = v; }
	uint32_t bm_prd(unsigned chan) const { return ch_[chan].bm_prd; }
	// A function of another subclass decodes its native windows always.
	bool compat(unsigned chan) const
	{
		return chan < 2 && cfg_[0x0a] == 0x01 && !(cfg_[0x09] & (1u << (2 * chan)));
	}

	// A drive's interrupt nobody asked for (as a faulty drive raises it).
	void spurious_intr(unsigned chan, unsigned drive) { drive_intr(chan, drive); }
	// Faults: the next n DMA transfers of a channel end in a master abort
	// of the engine (error bit), as a PRD table pointing off the bus would.
	unsigned dma_aborts[4] = {0, 0, 0, 0};
	// What a test may inspect: DMA transfers run, bytes they moved, and the
	// PRD entries the last one walked.
	uint64_t dma_runs[4] = {0, 0, 0, 0};
	uint64_t dma_bytes[4] = {0, 0, 0, 0};
	std::vector<std::pair<uint32_t, uint32_t>> last_prds[4];
	uint64_t interrupts = 0;
	// SATALink: each port's SATA status (low four bits 3: a device at
	// the speed of bits 4-7); UINT32_MAX: 0x113 with a disk, else 0.
	uint32_t sstatus[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
	// A port's SATA control word as last written (31244).
	uint32_t scontrol[4] = {0, 0, 0, 0};
	// Promise: the 32-bit writes to the register BAR, as (offset, value),
	// kept only when a test asks for them.
	bool log_pdc_writes = false;
	std::vector<std::pair<uint32_t, uint32_t>> pdc_writes;
	unsigned channels() const
	{
		return dpa() || sii3114() ? 4u : pdcsata() ? pdc_channels() : 2u;
	}
	uint32_t ba5_word(uint32_t off) const
	{
		uint32_t v;
		std::memcpy(&v, ba5_ + (off & 0x3fc), 4);
		return v;
	}
	// Polls of a channel's interrupt state by the driver (bus-master
	// status or the Promise system control register).
	uint64_t polls[4] = {0, 0, 0, 0};
	// The chip-specific bytes of the bus-master block past the two
	// channels (Promise: 0x10-0x3F), as last written.
	uint32_t bm_word(uint32_t off) const
	{
		uint32_t v = 0;
		for (unsigned i = 0; i < 4; i++)
			v |= (uint32_t)bm_extra_[(off + i) & 0x3f] << (8 * i);
		return v;
	}

private:
	struct Channel {
		std::unique_ptr<AtaDisk> disk[2];
		bool pending[2] = {false, false};	// INTRQ of each drive
		uint8_t sel = 0;			// drive selected by bit 4
		uint8_t ctl = 0;
		// Task-file shadow for the DMA commands' address and count.
		uint8_t count = 0, count_hob = 0, lba[3] = {}, lba_hob[3] = {}, dev = 0;
		uint8_t bm_cmd = 0, bm_status = 0;
		uint32_t bm_prd = 0;
		bool dma_cmd = false;			// a DMA command waits for the engine
		AtaDisk::Dma dma;
		uint8_t dma_drive = 0;
		uint64_t gen = 0;			// bumped by a reset or a stop
	};

	bool cmd_read(unsigned c, uint32_t off, uint32_t width, uint32_t *val);
	bool cmd_write(unsigned c, uint32_t off, uint32_t width, uint32_t val);
	bool ctl_read(unsigned c, uint32_t *val);
	bool ctl_write(unsigned c, uint32_t val);
	uint8_t bm_read_byte(uint32_t off);
	void bm_write_byte(uint32_t off, uint8_t v);
	uint8_t bm_chan_read(unsigned c, uint32_t off);
	void bm_chan_write(unsigned c, uint32_t off, uint8_t v);
	bool bm_chan_read_n(unsigned c, uint32_t at, uint32_t width, uint32_t *val);
	bool bm_chan_write_n(unsigned c, uint32_t at, uint32_t width, uint32_t val);
	bool dpa_read(uint64_t off, uint32_t width, uint32_t *val);
	bool dpa_write(uint64_t off, uint32_t width, uint32_t val);
	uint32_t port_sstatus(unsigned c) const;
	void dma_command(unsigned c, uint8_t cmd);
	void dma_try_start(unsigned c);
	void dma_run(unsigned c);
	void drive_intr(unsigned c, unsigned d);
	void update_irq();

	Machine &m_;
	PciHost &host_;
	PciIdeConfig conf_;
	std::array<Channel, 4> ch_;
	bool line_ = false;
	uint32_t bm_size_ = 16;
	uint8_t bm_extra_[64] = {};
	uint8_t bm_index_[2] = {0, 0};		// Promise: the channel's index register
	bool promise() const { return conf_.vendor == 0x105a; }
	bool pdcsata() const
	{
		const unsigned hi = conf_.product >> 8;
		return conf_.vendor == 0x105a && (hi == 0x33 || hi == 0x35 || hi == 0x3d || hi == 0x66);
	}
	// Promise SATA: channels, and whether channel c has SATA registers.
	unsigned pdc_channels() const;
	bool pdc_sata(unsigned c) const;
	bool pdc_read(uint64_t off, uint32_t width, uint32_t *val);
	bool pdc_write(uint64_t off, uint32_t width, uint32_t val);
	uint32_t pdc_intr_ = 0;			// the interrupt status word
	uint32_t pdc_cmd_[4] = {0, 0, 0, 0};	// each channel's DMA command word
	bool dpa() const
	{
		return conf_.vendor == 0x8086 && conf_.product == 0x3200 && conf_.interface == 0;
	}
	bool satalink() const
	{
		return conf_.vendor == 0x1095 &&
		    (conf_.product == 0x3112 || conf_.product == 0x3512 || conf_.product == 0x0240);
	}
	// SATALink BA5 words, by BAR or through the configuration window.
	bool sii_ba5_read(uint64_t off, uint32_t width, uint32_t *val);
	bool sii_ba5_write(uint64_t off, uint32_t width, uint32_t val);
	bool sii3114() const { return conf_.vendor == 0x1095 && conf_.product == 0x3114; }
	bool sii3114_read(uint64_t off, uint32_t width, uint32_t *val);
	bool sii3114_write(uint64_t off, uint32_t width, uint32_t val);
	uint8_t ba5_[1024] = {};
};

// Puts a PCI IDE function at (dev, function 0) of bus and returns it; the
// board routes its pin through the host's route_pin.
PciIde *add_pciide(Machine &m, PciHost &host, PciBus &bus, unsigned dev,
    const PciIdeConfig &cfg = PciIdeConfig());

// The configuration of the chip NAME names (cmd0649, hpt370, pdc20267,
// sii3112, art31244, pdc20318, sii3114); SATA: its disks are one a port.
// False for a name it does not know.
bool pciide_chip_config(const std::string &name, PciIdeConfig *cfg, bool *sata);

} // namespace sim::pci
