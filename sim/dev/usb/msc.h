// A high-speed Bulk-Only mass-storage disk over a host image: the command
// wrapper on bulk OUT 2, data on bulk IN 1 or OUT 2, the status wrapper on
// bulk IN 1; the SCSI commands a disk driver sends; and faults a test can
// script per command.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class Msc : public ScriptDev {
public:
	// What the device does to one command instead of the right answer.
	enum class Fault {
		None, DataStall, StatusStall, StatusStallTwice, PhaseError, BadSignature, BadTag,
		Olympus, Failed, ShortCsw,
		Random,		// a status wrapper of random length and fields, random halts
	};

	// fd: the open image (read-write unless read_only).
	Msc(int fd, uint64_t bytes, bool read_only);
	~Msc() override;

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	int max_lun = 0;		// negative: Get Max LUN stalls
	std::deque<Fault> faults;	// for the next commands, one each
	uint32_t commands = 0, resets = 0;
	uint32_t last_tag = 0;		// of the last command wrapper
	uint8_t last_cdb[16] = {};	// and its command
	uint8_t last_cdblen = 0;	// as the wrapper gives it
	std::mt19937 rng{1};		// for Fault::Random
	std::string vendor = "Zorvex", product = "USB disk";
	// An ISD-200 ATA bridge instead of a SCSI disk: its vendor request
	// gives the configuration block, commands are ATA command blocks.
	// nec: the drive behind it says it is an ATAPI drive whose model
	// string ("NEC ISD drive") comes in byte order, not word-swapped.
	void make_isd200(bool nec = false);
	bool isd200 = false, isd_nec = false;
	// The same disk saying it speaks ATAPI packets (interface subclass
	// 5): the host's commands come as 12-byte packets.
	void make_atapi();
	struct AtaCommand {
		uint8_t command, count;
		uint32_t lba;
	};
	std::vector<AtaCommand> ata_log;	// every ATA command block taken

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void command(const uint8_t cbw[31]);
	void finish(uint8_t status, uint32_t residue);
	void sense(uint8_t key, uint8_t asc);

	int fd_;
	uint64_t blocks_;
	bool read_only_;
	// A write's data still to come, and where it goes.
	uint32_t write_left_ = 0, write_lba_ = 0, write_total_ = 0, write_want_ = 0;
	Bytes write_buf_;
	uint8_t tag_[4] = {0, 0, 0, 0};
	uint32_t expected_ = 0;
	Fault fault_ = Fault::None;
	uint8_t sense_key_ = 0, sense_asc_ = 0;
};

} // namespace sim::usb
