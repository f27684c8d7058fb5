// A plain task-file ATA controller: the command block of one channel at
// byte offsets 0-7 (the data port 16 bits wide at 0), the device-control /
// alternate-status register at 8, a level interrupt that reading the
// status register (not the alternate one) acknowledges. One disk, drive 0;
// drive 1 is absent (its registers float). No DMA engine: PIO only.
// On a bus that spaces registers `stride` bytes apart with word accesses,
// register n sits at n * stride and a word access at the data port moves
// 16 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/dev/ata_disk.h"
#include "sim/machine/machine.h"

namespace sim {

class TaskFileCtlr : public Device {
public:
	static constexpr uint32_t kSize = 0x10;
	static constexpr uint32_t kCtl = 8;

	explicit TaskFileCtlr(Machine &m, uint32_t stride = 1);
	const char *name() const override { return "taskfile"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Puts a disk behind drive 0; false with a message on failure.
	bool attach_disk(const std::string &path, std::string *err);

	std::function<void(bool)> irq;
	std::unique_ptr<AtaDisk> disk;
	bool pending = false;		// the device's interrupt, not yet acknowledged
	uint64_t interrupts = 0;	// raised, for tests

private:
	bool drive1() const;
	void update();

	bool decode(uint32_t *off, uint32_t *width) const;

	Machine &m_;
	uint32_t stride_;
	uint8_t ctl_ = 0;
};

} // namespace sim
