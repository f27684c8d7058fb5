// A DisplayLink DL-120 adapter (0x17e9:0x0141) with a monitor behind it:
// the vendor requests of its set-up (status, byte reads and writes, the
// key), the monitor's EDID through request 0x02, and bulk OUT 1 decoded
// as the adapter does: register writes, fill, copy and raw-pixel runs
// into 16 MiB of device memory (16-bit pixels, big-endian), and the
// decompression table load. The memory may be a file, so a test reads the
// picture while the board runs.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class UdlDev : public ScriptDev {
public:
	// edid: false stalls the EDID reads.
	explicit UdlDev(bool edid = true);
	~UdlDev() override;

	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	// Device memory in the file at path (made or cut to 16 MiB).
	bool map_memory(const std::string &path);

	static constexpr uint32_t MEMORY = 16u << 20;

	// The monitor's EDID (128 bytes, an 800x600 panel at 60 Hz).
	static const std::array<uint8_t, 128> &monitor_edid();

	// The pixel at a byte address of device memory.
	uint16_t pixel(uint32_t addr) const;

	struct Run {
		uint8_t op;		// 0x68 raw, 0x69 fill, 0x6a copy
		uint32_t addr;
		uint32_t count;		// pixels, 1-256
		uint32_t arg;		// fill colour, copy source
	};

	std::array<uint8_t, 256> regs{};
	std::vector<std::pair<uint8_t, uint8_t>> reg_writes;
	std::vector<Run> runs;
	std::array<uint8_t, 0x10000> bytes{};	// what the one-byte requests reach
	std::vector<uint8_t> key;
	std::vector<uint8_t> decomp;		// the last decompression table loaded
	uint32_t blocks = 0;			// end-of-block commands seen
	uint64_t bulk_bytes = 0;
	uint32_t bad_commands = 0;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void decode();
	void put(uint32_t addr, uint16_t v);
	bool edid_;
	uint8_t *mem_ = nullptr;
	bool mapped_ = false;
	std::vector<uint8_t> own_;
	Bytes pending_;			// a command not yet whole
	bool in_table_ = false;		// bytes of a decompression table follow
};

} // namespace sim::usb
