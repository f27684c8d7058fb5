// The Orion SoC's SATA host controller: one host controller of two ports,
// each with its shadow task file, SATA status and control registers, and
// an EDMA engine that takes request blocks (the IIe layout) from a ring in
// RAM, moves the data by its ePRD tables through the controller's DRAM
// windows and posts responses to a second ring.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/machine/machine.h"

namespace sim::orion {

class Soc;

class SataHc : public Device {
public:
	static constexpr unsigned kPorts = 2;
	static constexpr uint32_t kBase = 0xF1080000;
	static constexpr uint32_t kSize = 0x10000;

	explicit SataHc(Machine &m);
	~SataHc() override;
	const char *name() const override { return "sata"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Puts a disk behind a port; false with a message on failure.
	bool attach_disk(unsigned port, const std::string &path, std::string *err);

	std::function<void(bool)> irq;

	struct Port {
		std::unique_ptr<AtaDisk> disk;
		uint32_t r[0x400 / 4] = {};	// plain registers below 0x400
		bool enabled = false;
		bool busy = false;		// a request in the engine
		uint64_t event = 0;
		uint32_t sstatus = 0, serror = 0, scontrol = 0;
		// Injected faults: requests that are never answered; the EDMA
		// error status of the next responses.
		unsigned lose = 0;
		std::vector<uint8_t> edma_errors;
		uint64_t requests = 0;		// request blocks taken
		std::vector<uint32_t> tags;	// slots of the last 32 requests taken
		// The request in the engine while busy, kept here so that its
		// completion event holds only the port and needs no allocation.
		struct Request {
			uint32_t tag = 0;
			uint8_t edma_err = 0;
			AtaDisk::Dma d;
			uint32_t eprd = 0;
		} req;
	};
	Port ports[kPorts];

	// The disks' command log (the board's sata-log option), shared by
	// the ports.
	int log_fd = -1;

	uint32_t main_mask = 0;
	uint32_t hc_cause = 0;
	uint32_t hc_reg0c = 0, hc_reg10 = 0;
	uint32_t win_ctrl[4] = {}, win_base[4] = {};

	uint32_t main_cause() const;
	// The host address of bus range [addr, addr + len) through the
	// windows, or nullptr.
	uint8_t *dma_ptr(uint32_t addr, uint32_t len) const;

private:
	bool port_read(unsigned p, uint32_t off, uint32_t *val);
	bool port_write(unsigned p, uint32_t off, uint32_t val);
	void link_reset(unsigned p);
	void hard_reset(unsigned p);
	void kick(unsigned p);
	void complete(unsigned p, uint32_t tag, uint8_t edma_err, const AtaDisk::Dma &d,
	    uint32_t eprd);
	static constexpr unsigned kEprdMax = 16;
	bool walk_eprd(uint32_t eprd, uint32_t bytes, iovec *segs, size_t *nsegs);
	void update_irq();

	Machine &m_;
	mutable Soc *soc_ = nullptr;
};

// Creates the controller on the Orion model's interrupt 29 and puts the
// board's disks behind its ports, the first on port 0.
SataHc *attach_sata(Machine &m, const std::vector<std::string> &disks);

} // namespace sim::orion
