// The EM28xx bridge (0x2304:0x0227): vendor requests 0xc0 (read) and 0x40
// (write) with the request number selecting registers (0, index the
// register), an I2C read or a write with a stop (2) or a write without one
// (3), the index the 8-bit bus address; register 0x05 holds the status of
// the last I2C transfer (0 when the target answered). A 256-byte EEPROM
// answers at 0xa0 (a write sets its pointer). Interface 0 alternate 1 has
// an interrupt IN 1 (the remote control's doorbell) and the transport
// stream as isochronous IN 3 (its fourth endpoint); register 0x45 gives
// the next three-byte remote-control report.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class Em28xxDev : public ScriptDev {
public:
	Em28xxDev();

	Handshake setup(int ep, const uint8_t req[8]) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	std::array<uint8_t, 256> regs{};
	std::vector<uint32_t> writes;		// register << 8 | value, in order
	std::vector<I2cTarget *> targets;
	std::array<uint8_t, 256> eeprom{};
	bool eeprom_present = true;
	bool i2c_reads_stall = false;		// request 2 reads refused on the pipe
	std::deque<std::array<uint8_t, 3>> ir_reports;
	std::deque<Bytes> iso_packets;		// sent on isochronous IN 3, then empty ones
	// The doorbell rings at every poll while a report waits (else only
	// as eps[0x81].in holds one).
	bool ring_while_waiting = false;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	bool i2c_read(uint8_t addr, uint16_t n, Bytes *answer);
	void i2c_write(const uint8_t *p, uint32_t n);
	uint8_t eeprom_ptr_ = 0;
	uint8_t wreq_ = 0, windex_ = 0;		// the control write being taken
	uint16_t wleft_ = 0;
};

} // namespace sim::usb
