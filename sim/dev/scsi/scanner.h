// A flatbed scanner of the Mustek command set on the SCSI bus model: the
// window and mode blocks taken by data out, START/STOP, the status
// (busy, bytes a line, lines) and the image read line by line. The image
// is grey scale, one byte a pixel, pixel(line, column) below.
#pragma once

#include <cstdint>
#include <string>

#include "sim/dev/scsi/scsi_bus.h"

namespace sim::scsi {

class MustekScanner : public Unit {
public:
	static uint8_t pixel(uint32_t line, uint32_t col) { return (uint8_t)(line * 7 + col); }
	std::string product = "MFS-12000CX";
	uint8_t window[9] = {}, mode[10] = {};
	uint32_t bpl = 0, lines = 0, at = 0;	// geometry and bytes read
	unsigned busy = 0;			// status says busy this many times
	uint64_t starts = 0, stops = 0;
	void start(Exchange &x) override;
	void finish(Exchange &x) override;
};

// A scanner of a board's command line at target id ("scanner"). Null
// with *err.
MustekScanner *add_scanner(Bus &b, unsigned id, const std::string &spec, std::string *err);

} // namespace sim::scsi
