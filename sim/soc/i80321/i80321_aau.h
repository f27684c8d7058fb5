// The i80321's Application Accelerator Unit: chains of descriptors in
// memory that fill, copy and XOR up to eight sources into a destination;
// the chain's end (or a master abort) raised on the interrupt unit.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/machine.h"

namespace sim::i80321 {

class Aau {
public:
	explicit Aau(Machine &m) : m_(m) {}
	~Aau();

	enum : uint32_t {
		ACR = 0x00, ASR = 0x04, ANDAR = 0x0C,
		ACR_ENABLE = 0x1,
		ASR_MA = 0x020, ASR_EOT = 0x100, ASR_EOC = 0x200, ASR_ACTIVE = 0x400,
		DC_IE = 0x1, DC_EXTENDED = 0x02000000, DC_DWE = 0x80000000,
		BLOCK_NULL = 0, BLOCK_XOR = 1, BLOCK_FILL = 2, BLOCK_DIRECT = 7,
	};
	// The unit's interrupt sources: end of transfer, end of chain, error.
	static constexpr unsigned SRC_EOT = 6, SRC_EOC = 7, SRC_ERR = 23;

	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);

	std::function<void(unsigned, bool)> set_source;
	uint32_t acr = 0, asr = 0, andar = 0;
	// What ran: chains, descriptors and bytes written.
	uint64_t chains = 0, descriptors = 0, bytes = 0;
	// A test's fault: a page (its address; 0 none) the unit's accesses
	// master-abort on, as on a bus address nothing answers.
	uint32_t abort_page = 0;
	// Virtual time per byte moved and per descriptor, in picoseconds.
	uint64_t ps_per_byte = 2000, ps_per_descriptor = 200000;

private:
	void start();
	void finish();
	bool run_descriptor(uint32_t pa, uint32_t *next, uint32_t *dc);
	bool reaches(uint32_t pa, uint32_t len) const;
	void update();
	Machine &m_;
	uint64_t event_ = 0;
};

} // namespace sim::i80321
