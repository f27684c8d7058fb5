// An SD or MMC memory card over an image file, as its host controller sees
// it: commands in, 48- or 136-bit responses out, and a data stream for the
// data commands (blocks of the image, or a register: SCR, switch status,
// EXT_CSD). Standard-capacity SD (byte addresses), high-capacity SD (block
// addresses) and MMC (version 4, with EXT_CSD) cards; with an I/O side,
// an SDIO card (no image) or a combined one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/sdio_card.h"

namespace sim {

class SdmmcCard {
public:
	enum class Kind { SD, SDHC, MMC };
	// What a command got back.
	enum class Resp { None, R48, R136 };

	explicit SdmmcCard(Kind kind = Kind::SD) : kind_(kind) {}
	~SdmmcCard();
	// The image file (read-only when it cannot be written).
	bool open(const std::string &path, std::string *err);

	// One command; a 48-bit response's 32-bit payload in r[0], a 136-bit
	// one's register in r[0..3] (r[3] bits 31..24 = register bits 127..120).
	Resp command(unsigned opcode, uint32_t arg, uint32_t r[4]);
	// The data phase of the last data command: false when the card has no
	// more to give or take (the host's data error).
	bool read_data(uint8_t *p, size_t n);
	bool write_data(const uint8_t *p, size_t n);

	Kind kind() const { return kind_; }
	uint64_t sectors() const { return sectors_; }
	// The card holds busy (SEND_STATUS without READY_FOR_DATA) for this
	// many polls after each write; stuck never ends it.
	unsigned busy_polls = 2;
	bool stuck = false;
	// Counts for tests: every command index seen, blocks moved.
	std::vector<unsigned> log;
	uint64_t blocks_read = 0, blocks_written = 0;
	// Called with each sector the card reads from its image.
	std::function<void(uint64_t)> on_read;
	// The card's I/O functions: it answers the I/O commands, and all
	// commands when it has no image.
	std::unique_ptr<SdioCard> io;

private:
	enum State { Idle, Ready, Ident, Stby, Tran, Data, Rcv, Prg };
	uint32_t status() const;
	Resp command_memory(unsigned opcode, uint32_t arg, uint32_t r[4], bool app, bool mmc,
	    bool me);
	void make_registers();
	bool block_io(uint8_t *rp, const uint8_t *wp, size_t n);

	Kind kind_;
	int fd_ = -1;
	bool ro_ = false;
	uint64_t sectors_ = 0;
	State state_ = Idle;
	bool app_ = false;
	uint16_t rca_ = 0;
	unsigned op_polls_ = 0;
	bool hcs_ = false;
	unsigned busy_left_ = 0;
	uint32_t cid_[4] = {}, csd_[4] = {};
	// The data phase: a register's bytes, or blocks from addr_.
	std::vector<uint8_t> reg_;
	size_t reg_at_ = 0;
	bool blocks_ = false, multi_ = false, writing_ = false;
	uint64_t addr_ = 0;
	std::vector<uint8_t> wbuf_;	// the block being moved
	size_t wbuf_at_ = 0;
	unsigned blocks_read_here_ = 0;
	uint8_t ext_[512] = {};		// MMC's EXT_CSD
};

} // namespace sim
