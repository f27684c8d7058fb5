// An ATA disk behind a SATA port, backed by a host image file: its shadow
// task file, the PIO data phases and the commands a disk driver sends.
// DMA commands are carried out by the host controller's engine, which asks
// the disk to check them and to move the sectors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/uio.h>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class AtaDisk {
public:
	// Task-file registers in their shadow order.
	enum Reg { Data, Error, Count, LbaLo, LbaMid, LbaHi, Device, Status, Ctl };

	AtaDisk(Machine &m);
	virtual ~AtaDisk();

	// Opens the image; false with a message in *err.
	virtual bool open(const std::string &path, std::string *err);

	// Virtual so that a packet device can stand behind the same port.
	virtual uint8_t read_reg(Reg r);
	virtual void write_reg(Reg r, uint8_t v);
	virtual uint16_t read_data();
	virtual void write_data(uint16_t v);

	// Power-on, hard or soft reset: the signature of a disk, ready.
	virtual void reset();

	// Called with true when the device asserts its interrupt.
	std::function<void()> intrq;

	// The DMA side. check_dma decodes a command and returns false (with
	// status and error set as the device would leave them) when it
	// cannot be done; transfer moves the sectors between the image and
	// buf and ends the command with its status.
	struct Dma {
		uint8_t cmd = 0;
		uint64_t lba = 0;
		uint32_t count = 0;	// sectors
		bool write = false;
	};
	virtual bool check_dma(uint8_t cmd, uint64_t lba, uint32_t count, Dma *d);
	void transfer_dma(const Dma &d, std::vector<uint8_t> &buf);
	// The same straight between the image and guest memory: segs, in
	// order, cover the transfer's count sectors (at most kMaxSegs).
	static constexpr size_t kMaxSegs = 64;
	void transfer_dma(const Dma &d, const iovec *segs, size_t nsegs);

	// Virtual time a command of n sectors takes.
	uint64_t service_ns(uint32_t sectors) const { return cmd_ns + per_sector_ns * sectors; }

	uint64_t sectors = 0;
	uint8_t status = 0x50, error = 0x01;
	bool write_cache = true;
	bool standby = false;
	unsigned multi = 0;		// sectors per DRQ block of READ/WRITE MULTIPLE
	uint8_t udma_mode = 0xff, mdma_mode = 0xff, pio_mode = 0xff;
	// The transfer modes IDENTIFY offers: Ultra-DMA and multiword DMA
	// modes as bit masks, and whether PIO 3 and 4 are there.
	uint8_t udma_modes = 0x7f, mdma_modes = 0x07;
	bool pio34 = true;

	// Timing.
	uint64_t cmd_ns = 20000;
	uint64_t per_sector_ns = 2000;

	// Injected faults: sectors that fail with the given error register
	// value; commands whose interrupt is never raised (PIO).
	std::map<uint64_t, uint8_t> bad;
	unsigned drop_intrq = 0;
	// Failing ranges (first sector, count) and a whole-disk switch: every
	// transfer touching them fails (uncorrectable on reads, aborted on
	// writes). Clearing them stands for a replaced disk.
	std::vector<std::pair<uint64_t, uint64_t>> fail_ranges;
	bool fail_all = false;
	// The disk opened on an image path, or none: for machine options and
	// test hooks that fault a disk while the board runs.
	static AtaDisk *find(const std::string &path);
	std::string path_;

	// What a test may inspect.
	uint64_t flushes = 0;
	// A command log for a host test: when log_fd is open, a line per
	// write that reaches the image ("TAG write LBA COUNT") and per cache
	// flush ("TAG flush CMD"), in the order the disk carries them out.
	int log_fd = -1;
	std::string log_tag;
	std::vector<uint8_t> last_cmds;
	std::vector<uint32_t> last_counts;	// sectors of each DMA command

	static constexpr uint32_t kSector = 512;
	void identify(uint16_t id[256]) const;

private:
	void command(uint8_t cmd);
	void finish(uint8_t st, uint8_t err, bool irq = true);
	void abort_cmd() { finish(0x51, 0x04); }
	void later(uint64_t ns, std::function<void()> fn);
	uint64_t taskfile_lba(bool ext) const;
	uint32_t taskfile_count(bool ext) const;
	bool range_ok(uint64_t lba, uint32_t n, bool ext, uint8_t *err) const;
	bool io(bool write, uint64_t lba, uint32_t n, uint8_t *p, uint8_t *err);
	bool io(bool write, uint64_t lba, uint32_t n, const iovec *segs, size_t nsegs,
	    uint8_t *err);
	void pio_next_block();
	void pio_block_done();
	void raise();
	void log_line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

	Machine &m_;
	int fd_ = -1;
	bool ro_ = false;
	// The image mapped for reading (a regular file's, else null): a read
	// is then one copy out of the host's cache, without a host call.
	const uint8_t *map_ = nullptr;
	size_t map_len_ = 0;
	uint64_t gen_ = 0;		// bumped by a reset: stale events do nothing

	uint8_t feat_ = 0, feat_hob_ = 0, count_ = 0, count_hob_ = 0;
	uint8_t lba_[3] = {}, lba_hob_[3] = {};
	uint8_t dev_ = 0, ctl_ = 0;

	// PIO data phase.
	enum class Phase { None, In, Out } phase_ = Phase::None;
	std::vector<uint8_t> buf_;
	size_t pos_ = 0;
	uint64_t pio_lba_ = 0;
	uint32_t pio_left_ = 0;		// sectors still to move after buf_
	uint32_t pio_block_ = 1;	// sectors per DRQ block
	bool pio_sectors_ = false;	// a sector transfer (not IDENTIFY)
};

} // namespace sim
