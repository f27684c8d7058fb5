/*
 * Answers the bridge's vendor requests from a register array, an EEPROM array and a list of I2C
 * targets. Reads are answered whole in standard(). For a write, setup() stores the request, index
 * and length, and out() applies the data as it arrives. An I2C transfer leaves its outcome in
 * regs[0x05], where a later register read finds it. in() feeds the doorbell and the stream from
 * queues and leaves other endpoints to ScriptDev.
 */
#include "sim/dev/usb/em28xx_dev.h"

namespace sim::usb {

namespace {

constexpr uint8_t EEPROM_ADDR = 0xa0, REG_I2C_STATUS = 0x05, REG_IR = 0x45;

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

} // namespace

Em28xxDev::Em28xxDev()
{
	speed = High;
	// The total length in config_desc, 62, is 9 + 9 + 7 + 9 + 4 * 7 and must follow any change to
	// its descriptors.
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x04, 0x23, 0x27, 0x02, 0x00, 0x01, 0, 0, 0,
	    1};
	// Alternate 0: the doorbell alone; 1: the doorbell, two idle streams and
	// the transport stream's 940-byte packets.
	config_desc = {9, 2, 62, 0, 1, 1, 0, 0x80, 250,
	    9, 4, 0, 0, 1, 0xff, 0, 0, 0,
	    7, 5, 0x81, 3, 0x04, 0x00, 8,
	    9, 4, 0, 1, 4, 0xff, 0, 0, 0,
	    7, 5, 0x81, 3, 0x04, 0x00, 8,
	    7, 5, 0x82, 1, 0x00, 0x00, 1,
	    7, 5, 0x84, 1, 0x00, 0x00, 1,
	    7, 5, 0x83, 1, 0xac, 0x03, 1};
	strings[0] = {4, 3, 0x09, 0x04};
	eeprom[0] = 0x1a;
	eeprom[1] = 0xeb;
	eeprom[2] = 0x67;
	eeprom[3] = 0x95;
	eeprom[4] = 0x04;
	eeprom[5] = 0x23;
	eeprom[6] = 0x27;
	eeprom[7] = 0x02;
}

bool
Em28xxDev::i2c_read(uint8_t addr, uint16_t n, Bytes *answer)
{
	answer->assign(n, 0);
	if (addr == EEPROM_ADDR) {
		if (!eeprom_present)
			return false;
		// The 8-bit pointer carries over between reads and wraps from 255 to 0.
		for (uint16_t i = 0; i < n; i++)
			(*answer)[i] = eeprom[eeprom_ptr_++];
		return true;
	}
	for (I2cTarget *t : targets) {
		if (t->i2c_addr() << 1 != addr)
			continue;
		if (!t->i2c_start(true))
			return false;
		for (uint16_t i = 0; i < n; i++)
			(*answer)[i] = t->i2c_read();
		t->i2c_stop();
		return true;
	}
	return false;
}

void
Em28xxDev::i2c_write(const uint8_t *p, uint32_t n)
{
	bool ack = false;
	if (windex_ == EEPROM_ADDR) {
		ack = eeprom_present;
		// Only the first byte counts, as the pointer; further bytes never reach the EEPROM.
		if (ack && n > 0)
			eeprom_ptr_ = p[0];
	}
	for (I2cTarget *t : targets) {
		if (t->i2c_addr() << 1 != windex_)
			continue;
		ack = t->i2c_start(false);
		for (uint32_t i = 0; ack && i < n; i++)
			ack = t->i2c_write(p[i]);
		// Request 3 leaves the target without a stop, so a read can follow with a repeated start.
		if (wreq_ == 2)
			t->i2c_stop();
	}
	regs[REG_I2C_STATUS] = ack ? 0 : 0x10;
}

bool
Em28xxDev::standard(const uint8_t req[8], Bytes *answer)
{
	if (req[0] == 0x40 && (req[1] == 0 || req[1] == 2 || req[1] == 3))
		return true;
	if (req[0] != 0xc0)
		return ScriptDev::standard(req, answer);
	const uint8_t index = req[4];
	const uint16_t n = word(req + 6);
	if (req[1] == 0) {
		answer->assign(n, 0);
		if (index == REG_IR && n == 3) {
			// Reading takes the report off the queue; with none waiting the answer stays three
			// zeros.
			if (!ir_reports.empty()) {
				const auto r = ir_reports.front();
				ir_reports.pop_front();
				answer->assign(r.begin(), r.end());
			}
			return true;
		}
		for (uint16_t i = 0; i < n; i++)
			(*answer)[i] = regs[(uint8_t)(index + i)];
		return true;
	}
	if (req[1] == 2) {
		// A stall fails the request itself and leaves the status register alone, while a silent
		// target still gets n bytes answered and status 0x10.
		if (i2c_reads_stall)
			return false;
		regs[REG_I2C_STATUS] = i2c_read(index, n, answer) ? 0 : 0x10;
		return true;
	}
	return false;
}

Handshake
Em28xxDev::setup(int ep, const uint8_t req[8])
{
	const Handshake h = ScriptDev::setup(ep, req);
	if (ep != 0 || req[0] != 0x40)
		return h;
	wreq_ = req[1];
	windex_ = req[4];
	wleft_ = word(req + 6);
	// Without a data stage out() has nothing to apply, so an address probe runs here.
	if (wleft_ == 0 && (wreq_ == 2 || wreq_ == 3))
		i2c_write(nullptr, 0);
	return h;
}

Handshake
Em28xxDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (ep != 0 || wleft_ == 0)
		return h;
	if (wreq_ == 0) {
		for (uint32_t i = 0; i < len; i++) {
			// Value 0x12 to register 0x45 is logged as 0x4512.
			writes.push_back((uint32_t)((uint8_t)(windex_ + i) << 8 | buf[i]));
			regs[(uint8_t)(windex_ + i)] = buf[i];
		}
	} else if (wreq_ == 2 || wreq_ == 3) {
		i2c_write(buf, len);
	}
	wleft_ = (uint16_t)(len >= wleft_ ? 0 : wleft_ - len);
	return h;
}

Handshake
Em28xxDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep == 1 && ring_while_waiting) {
		*len = 0;
		// The report stays queued here; only reading register 0x45 silences the bell.
		if (ir_reports.empty() || max == 0)
			return Handshake::Nak;
		buf[0] = 0x01;
		*len = 1;
		return Handshake::Ack;
	}
	if (ep != 3)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (iso_packets.empty())
		return Handshake::Ack;
	const Bytes p = iso_packets.front();
	iso_packets.pop_front();
	// Bytes beyond max are dropped, as the packet has already left the queue.
	for (size_t i = 0; i < p.size() && i < max; i++)
		buf[(*len)++] = p[i];
	return Handshake::Ack;
}

} // namespace sim::usb
