// An ATAPI CD/DVD drive behind a SATA port, its medium a host ISO image:
// the packet signature, IDENTIFY PACKET DEVICE, ATAPI soft reset, the
// PACKET command's phases (command, data in byte-count chunks, status),
// fixed-format sense for REQUEST SENSE, and the commands a CD driver sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/dev/ata_disk.h"

namespace sim {

class AtapiDrive : public AtaDisk {
public:
	explicit AtapiDrive(Machine &m);
	~AtapiDrive() override;

	bool open(const std::string &path, std::string *err) override;
	uint8_t read_reg(Reg r) override;
	void write_reg(Reg r, uint8_t v) override;
	uint16_t read_data() override;
	void write_data(uint16_t v) override;
	void reset() override;
	bool check_dma(uint8_t, uint64_t, uint32_t, Dma *) override { return false; }

	static constexpr uint32_t kBlock = 2048;
	static constexpr uint32_t kTapeBlock = 1024;
	uint64_t blocks = 0;		// of the medium
	bool medium = true;
	// The highest PIO mode SET FEATURES accepts (a higher one is refused
	// with ABRT).
	unsigned pio_accept = 4;
	// Bytes a data-in chunk offers beyond what the command moves.
	unsigned excess = 0;
	// Bytes the last data-out chunk asks for beyond what the command
	// moves, and what came in for them (they should be zero).
	unsigned out_excess = 0;
	uint64_t out_pad_bytes = 0, out_pad_nonzero = 0;
	// A tape drive instead of a CD drive: 1024-byte blocks, records and
	// filemarks kept here; with never_dsc the drive never reports seek
	// complete.
	bool tape = false;
	bool never_dsc = false;
	struct TapeItem {
		bool filemark;
		std::vector<uint8_t> data;
	};
	std::vector<TapeItem> tape_items;
	size_t tape_pos = 0;
	// What a test may inspect.
	std::vector<uint8_t> packets;	// opcodes, in order
	uint64_t soft_resets = 0;

private:
	void command(uint8_t cmd);
	void packet();
	void next_chunk();
	void status_phase(uint8_t key, uint8_t asc);
	void raise_intr();
	void in_phase(std::vector<uint8_t> data);
	// A data-out phase of len bytes (0: the next chunk of the current one).
	void out_phase(size_t len);
	void out_done();
	bool tape_packet(const uint8_t *c);
	uint8_t dsc() const { return never_dsc ? 0 : 0x10; }

	Machine &m2_;
	int fd2_ = -1;
	uint64_t gen2_ = 0;
	uint8_t st_ = 0x50, err_ = 0, ireason_ = 0, feat2_ = 0, sector_ = 0, dev2_ = 0, ctl2_ = 0;
	uint8_t bc_lo_ = 0, bc_hi_ = 0;
	uint16_t limit_ = 0;		// byte-count limit of the PACKET command
	enum class Ph { None, Cmd, In, Out, Identify } ph_ = Ph::None;
	std::vector<uint8_t> cmd_;
	std::vector<uint8_t> data_;	// everything the command returns
	size_t pos_ = 0, chunk_end_ = 0;
	uint8_t sense_key_ = 0, sense_asc_ = 0;
	bool unit_attention_ = true;
};

} // namespace sim
