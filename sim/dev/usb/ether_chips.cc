// The register-level USB Ethernet chip models beyond the CDC and ASIX
// ones: each answers its chip's vendor requests from a register file,
// applies its receive filter to what the wire brings and frames packets
// both ways as the chip does. Named "--usb PORT=NAME[:OPT]..." with the
// common options of ether_dev.h and
//   udav   a Davicom DM9601 (byte registers, PHY at address 0, 3-byte
//          receive header, 2-byte transmit length; pullphy=N: the plug
//          comes out during the Nth PHY read)
//   url    a Realtek RTL8150L (request 0x05 registers, PHY registers
//          mapped onto 0x140-0x147 and 0x137, 4-byte receive trailer)
//   cue    a CATC Netmate (byte registers, the 512-bit filter table at
//          0xFA80, a 2-byte length before each frame both ways)
//   kue    a KL5KUSB101B that comes up without firmware (warm: with it;
//          mcast=N: room for N filter addresses, 8 by default) and
//          re-enumerates with release 0x0202 after the third segment;
//          2-byte length both ways, transmit transfers of 64-byte
//          multiples whose padding it checks for zeros
//   usmsc  an SMSC LAN9512 (32-bit registers, the PHY at address 1, a
//          status word before each of several frames to a transfer, two
//          command words before each sent one; gig: the PHY resolves at
//          1000 Mbit/s)
//   aue    an ADMtek AN8511 (byte registers, the address in EEPROM, the
//          PHY at address 1 behind register ports, the CRC and a 4-byte
//          status trailer after each received frame)
//   urndis a Remote NDIS device (devflags=N, medium=N: what its
//          initialise completion says; badquery: an address answer whose
//          offset runs past the message; bigresponse: answers claiming
//          2000 bytes; splitalts: each bulk endpoint in a data
//          interface setting of its own)
//   upl    a Prolific PL2302 host-to-host cable (raw IPv4 both ways; its
//          tap=NAME is a host TUN)
// Every chip also takes rxcraft=HEX: that bulk IN transfer (the option
// again for more), sent once the board has sent its first frame; aue
// takes collide: its interrupt pipe reports each sent frame with a
// collision.
// Test hooks "usb.NAME_inject" queue a crafted bulk IN transfer (the
// bytes set with "usb.NAME_byte", index << 8 | value, then the hook
// called with the length), so the framing's edge cases reach the driver
// as the chip would send them.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>

#include "sim/dev/mv_phy.h"
#include "sim/dev/usb/ether_dev.h"
#include "sim/machine/machine.h"

namespace sim::usb {

namespace {

constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// A chip whose every operation is a vendor (or class) request on the
// default pipe: reads answer at once, writes land at their status stage.
class ChipDev : public EtherDev {
public:
	ChipDev() : phy(0) { phy.partner_gig = 0; }

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override
	{
		// From the board's first frame on, when its receive path runs.
		if ((ep | 0x80) == 0x81 && tx_frames > 0 && !after_first_tx.empty()) {
			for (Bytes &t : after_first_tx)
				inject(t);
			after_first_tx.clear();
		}
		if ((ep | 0x80) == 0x81 && !injected_.empty())
			return crafted_in(buf, max, len);
		const Handshake h = EtherDev::in(ep, buf, max, len);
		if (ep == 0 && h == Handshake::Ack && pending_) {
			pending_ = false;
			write(requests.back().data(), request_data.back());
		}
		return h;
	}

	// The next bulk IN transfer, ahead of the wire's frames.
	void inject(const Bytes &t) { injected_.push_back(t); }
	Bytes crafted;
	// Crafted bulk IN transfers given on the command line.
	std::vector<Bytes> after_first_tx;

	MvPhy phy;

protected:
	virtual bool read(const uint8_t req[8], Bytes *answer) = 0;
	virtual void write(const uint8_t req[8], const Bytes &data) = 0;

	bool standard(const uint8_t req[8], Bytes *answer) override
	{
		if ((req[0] & 0x60) == 0 || (req[0] == 0x40 && req[1] == 0xfe))
			return EtherDev::standard(req, answer);
		if (req[0] & 0x80)
			return read(req, answer);
		if (word(req + 6) == 0)
			write(req, Bytes());
		else
			pending_ = true;
		return true;
	}

	bool frame_in(Bytes &t, const uint8_t *p, size_t n) override
	{
		if (!t.empty())
			return false;
		wrap(t, p, n);
		return true;
	}
	// The chip's framing of one received frame.
	virtual void wrap(Bytes &t, const uint8_t *p, size_t n) = 0;

	// The filter most chips share: all frames, all multicast, broadcast
	// (or its hash), multicast by hash, unicast to the station address.
	bool filter(const uint8_t *p, size_t n, bool promisc, bool allmulti, bool bcast,
	    bool (*hashed)(const ChipDev *, const uint8_t *), const uint8_t *station) const
	{
		if (n < 14)
			return false;
		if (promisc)
			return true;
		if (std::equal(p, p + 6, kBroadcast))
			return bcast;
		if (p[0] & 1)
			return allmulti || hashed(this, p);
		return std::equal(p, p + 6, station);
	}

private:
	Handshake crafted_in(uint8_t *buf, uint32_t max, uint32_t *len)
	{
		Bytes &t = injected_.front();
		const uint32_t n = std::min<uint32_t>({max, mps, (uint32_t)t.size()});
		std::copy(t.begin(), t.begin() + n, buf);
		t.erase(t.begin(), t.begin() + n);
		*len = n;
		if (n < mps)
			injected_.pop_front();
		return Handshake::Ack;
	}

	bool pending_ = false;
	std::deque<Bytes> injected_;
};

// Davicom DM9601.
class UdavDev : public ChipDev {
public:
	uint8_t regs[256] = {};
	uint64_t resets = 0;
	uint64_t pull_after_phy_reads = 0;

protected:
	enum { NCR = 0x00, RCR = 0x05, EPCR = 0x0b, EPAR = 0x0c, EPDR = 0x0d, PAR = 0x10,
		MAR = 0x16 };

	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xc0 || req[1] != 0x00)
			return false;
		const uint16_t at = word(req + 4), n = word(req + 6);
		if (at + n > 256)
			return false;
		answer->assign(regs + at, regs + at + n);
		return true;
	}

	void write(const uint8_t req[8], const Bytes &data) override
	{
		const uint16_t at = word(req + 4);
		if (req[1] == 0x03) {
			put(at, (uint8_t)word(req + 2));
		} else if (req[1] == 0x01) {
			for (size_t i = 0; i < data.size() && at + i < 256; i++)
				put((int)(at + i), data[i]);
		}
	}

	void put(int reg, uint8_t v)
	{
		regs[reg] = v;
		if (reg == NCR && (v & 0x01)) {
			resets++;
			regs[NCR] &= (uint8_t)~0x01;
		} else if (reg == EPCR && (v & 0x08) && (regs[EPAR] >> 6) == 1) {
			const unsigned r = regs[EPAR] & 0x1f;
			// Unplugged in the middle of a PHY read, on command: before
			// the driver's next request.
			if ((v & 0x04) && pull_after_phy_reads > 0 && --pull_after_phy_reads == 0 && pull)
				pull(0);
			if (v & 0x04) {
				const uint16_t x = phy.read(r);
				regs[EPDR] = (uint8_t)x;
				regs[EPDR + 1] = (uint8_t)(x >> 8);
			} else if (v & 0x02) {
				phy.write(r, (uint16_t)(regs[EPDR] | regs[EPDR + 1] << 8));
			}
		}
	}

	static bool hashed(const ChipDev *c, const uint8_t *p)
	{
		const UdavDev *d = static_cast<const UdavDev *>(c);
		const uint32_t h = ether_hash_le(p, 6) & 0x3f;
		return (d->regs[MAR + h / 8] >> (h % 8)) & 1;
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		if (!(regs[RCR] & 0x01))
			return false;
		// Broadcast passes through its hash bit, which the driver keeps set.
		return filter(p, n, regs[RCR] & 0x02, regs[RCR] & 0x08,
		    hashed(this, kBroadcast), hashed, regs + PAR);
	}

	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		const size_t len = n + 4;
		t.push_back((p[0] & 1) ? 0x40 : 0x00);
		t.push_back((uint8_t)len);
		t.push_back((uint8_t)(len >> 8));
		t.insert(t.end(), p, p + n);
		const uint32_t fcs = ~ether_hash_le(p, n);
		for (int i = 0; i < 4; i++)
			t.push_back((uint8_t)(fcs >> (8 * i)));
	}

	void frames_out(const Bytes &t) override
	{
		if (t.size() < 2 || word(t.data()) + 2u > t.size()) {
			tx_bad_header++;
			return;
		}
		send(t.data() + 2, word(t.data()));
	}
};

// Realtek RTL8150L.
class UrlDev : public ChipDev {
public:
	uint8_t regs[0x200] = {};

protected:
	enum { IDR = 0x120, MAR = 0x126, CR = 0x12e, RCR = 0x130, MSR = 0x137, PHYREGS = 0x140 };

	// The PHY register behind a chip address of the mapped window.
	static int phy_reg(int at)
	{
		static const int map[4] = {0, 1, 4, 5};
		return at >= PHYREGS && at < PHYREGS + 8 ? map[(at - PHYREGS) / 2] : -1;
	}

	uint8_t get(int at)
	{
		const int r = phy_reg(at);
		if (r >= 0)
			return (uint8_t)(phy.read((unsigned)r) >> (8 * ((at - PHYREGS) & 1)));
		if (at == MSR)
			return (uint8_t)((phy.link() ? 0x04 : 0) | (phy.speed() == 100 ? 0x08 : 0) |
			    (phy.full_duplex() ? 0x10 : 0));
		return regs[at];
	}

	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xc0 || req[1] != 0x05)
			return false;
		const uint16_t at = word(req + 2), n = word(req + 6);
		if (at + n > 0x200)
			return false;
		answer->clear();
		// A PHY register is read whole, so both halves are of one reading.
		if (phy_reg(at) >= 0 && n == 2) {
			const uint16_t v = phy.read((unsigned)phy_reg(at));
			*answer = {(uint8_t)v, (uint8_t)(v >> 8)};
			return true;
		}
		for (int i = 0; i < n; i++)
			answer->push_back(get(at + i));
		return true;
	}

	void write(const uint8_t req[8], const Bytes &data) override
	{
		if (req[1] != 0x05)
			return;
		const uint16_t at = word(req + 2);
		if (phy_reg(at) >= 0 && data.size() == 2) {
			phy.write((unsigned)phy_reg(at), word(data.data()));
			return;
		}
		for (size_t i = 0; i < data.size() && at + i < 0x200; i++)
			regs[at + i] = data[i];
		regs[CR] &= (uint8_t)~0x10;	// the soft reset ends at once
	}

	static bool hashed(const ChipDev *c, const uint8_t *p)
	{
		const UrlDev *d = static_cast<const UrlDev *>(c);
		const uint32_t h = ether_hash_be(p, 6) >> 26;
		return (d->regs[RCR] & 0x10) && ((d->regs[MAR + h / 8] >> (h % 8)) & 1);
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		if (!(regs[CR] & 0x08))
			return false;
		const uint8_t rcr = regs[RCR];
		return filter(p, n, rcr & 0x01, rcr & 0x02, rcr & 0x08, hashed, regs + IDR);
	}

	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		t.assign(p, p + n);
		const uint16_t w = (uint16_t)((n + 4) & 0xfff) | 0x1000;
		t.push_back((uint8_t)w);
		t.push_back((uint8_t)(w >> 8));
		t.push_back(0);
		t.push_back(0);
	}

	void frames_out(const Bytes &t) override { send(t.data(), t.size()); }
};

// CATC USB-EL1201A.
class CueDev : public ChipDev {
public:
	uint8_t regs[256] = {};
	uint8_t mctab[64] = {};

protected:
	enum { ETHCTL = 0x60, PAR0 = 0x67 };

	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xc0)
			return false;
		if (req[1] == 0xf2) {
			answer->assign(mac, mac + 6);
			return true;
		}
		if (req[1] == 0xfb) {
			const uint16_t at = word(req + 4);
			answer->clear();
			for (int i = 0; i < word(req + 6); i++)
				answer->push_back(regs[(at + i) & 0xff]);
			return true;
		}
		return false;
	}

	void write(const uint8_t req[8], const Bytes &data) override
	{
		if (req[1] == 0xfa)
			regs[word(req + 4) & 0xff] = (uint8_t)word(req + 2);
		else if (req[1] == 0xfc && word(req + 4) == 0xfa80 && data.size() == 64)
			std::copy(data.begin(), data.end(), mctab);
	}

	static bool hashed(const ChipDev *c, const uint8_t *p)
	{
		const CueDev *d = static_cast<const CueDev *>(c);
		const uint32_t h = ether_hash_le(p, 6) & 0x1ff;
		return (d->mctab[h / 8] >> (h % 8)) & 1;
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		if (!(regs[ETHCTL] & 0x01))
			return false;
		uint8_t station[6];
		for (int i = 0; i < 6; i++)
			station[i] = regs[PAR0 - i];
		// Broadcast passes through its hash bit like any group address.
		return filter(p, n, regs[ETHCTL] & 0x10, false, hashed(this, kBroadcast), hashed,
		    station);
	}

	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		t.push_back((uint8_t)n);
		t.push_back((uint8_t)(n >> 8));
		t.insert(t.end(), p, p + n);
	}

	// No short packet ends a transfer of whole packets: the length does.
	bool out_done(const Bytes &acc, uint32_t len) override
	{
		return len != mps || (acc.size() >= 2 && acc.size() >= word(acc.data()) + 2u);
	}

	void frames_out(const Bytes &t) override
	{
		if (t.size() < 2 || word(t.data()) + 2u > t.size()) {
			tx_bad_header++;
			return;
		}
		send(t.data() + 2, word(t.data()));
	}
};

// Kawasaki LSI KL5KUSB101B: without its firmware until the three segments
// came, then it re-enumerates with release 0x0202.
class KueDev : public ChipDev {
public:
	uint16_t mcast_max = 8;
	uint16_t rxfilt = 0;
	uint8_t node[6] = {};
	std::vector<Bytes> mcast;
	std::vector<size_t> segments;
	uint64_t tx_pad_dirty = 0, mcast_writes = 0;

protected:
	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xc0 || req[1] != 0x00)
			return false;
		*answer = {18, 0, 0};
		answer->insert(answer->end(), mac, mac + 6);
		answer->insert(answer->end(), {0, 0, 0, 0, 0xea, 0x05, (uint8_t)mcast_max,
		    (uint8_t)(mcast_max >> 8), 0});
		return true;
	}

	void write(const uint8_t req[8], const Bytes &data) override
	{
		switch (req[1]) {
		case 0x01:
			mcast_writes++;
			mcast.clear();
			for (size_t i = 0; i + 6 <= data.size() && i / 6 < mcast_max; i += 6)
				mcast.emplace_back(data.begin() + (long)i, data.begin() + (long)i + 6);
			break;
		case 0x02: rxfilt = word(req + 2); break;
		case 0x06:
			if (data.size() == 6)
				std::copy(data.begin(), data.end(), node);
			break;
		case 0xff:
			segments.push_back(data.size());
			if (segments.size() == 3) {
				device_desc[12] = 0x02;
				device_desc[13] = 0x02;
				if (replug)
					replug();
			}
			break;
		default: break;
		}
	}

	bool listed(const uint8_t *p) const
	{
		for (const Bytes &a : mcast)
			if (std::equal(a.begin(), a.end(), p))
				return true;
		return false;
	}

	static bool hashed(const ChipDev *c, const uint8_t *p)
	{
		const KueDev *d = static_cast<const KueDev *>(c);
		return (d->rxfilt & 0x10) && d->listed(p);
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		return filter(p, n, rxfilt & 0x01, rxfilt & 0x02, rxfilt & 0x08, hashed, node);
	}

	// What the wire brings is at least a minimum frame: the sender pads.
	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		const size_t len = std::max<size_t>(n, 60);
		t.push_back((uint8_t)len);
		t.push_back((uint8_t)(len >> 8));
		t.insert(t.end(), p, p + n);
		t.resize(len + 2, 0);
	}

	bool out_done(const Bytes &acc, uint32_t len) override
	{
		return len != mps ||
		    (acc.size() >= 2 && acc.size() >= ((word(acc.data()) + 2u + 63) & ~63u));
	}

	void frames_out(const Bytes &t) override
	{
		const size_t len = t.size() >= 2 ? word(t.data()) : 0;
		if (t.size() < 2 || len + 2 > t.size() || t.size() % 64 != 0) {
			tx_bad_header++;
			return;
		}
		if (std::any_of(t.begin() + 2 + (long)len, t.end(), [](uint8_t b) { return b != 0; }))
			tx_pad_dirty++;
		send(t.data() + 2, len);
	}
};

// SMSC LAN9500: 32-bit registers, the PHY at address 1 behind the MII
// address and data registers, several frames to a bulk IN transfer.
class SmscDev : public ChipDev {
public:
	SmscDev() { phy.addr = 1; }
	std::map<uint32_t, uint32_t> regs;
	uint64_t chip_resets = 0;
	std::vector<uint32_t> mac_csr_writes;
	static constexpr size_t kBuf = 18944;

protected:
	enum : uint32_t { HW_CFG = 0x014, PM_CTRL = 0x020, MAC_CSR = 0x100, ADDRH = 0x104,
		ADDRL = 0x108, HASHH = 0x10c, HASHL = 0x110, MII_ADDR = 0x114, MII_DATA = 0x118 };

	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xc0 || req[1] != 0xa1 || word(req + 6) != 4)
			return false;
		const uint32_t v = regs[word(req + 4)];
		*answer = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
		return true;
	}

	void write(const uint8_t req[8], const Bytes &data) override
	{
		if (req[1] != 0xa0 || data.size() != 4)
			return;
		const uint32_t at = word(req + 4);
		uint32_t v = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
		    (uint32_t)data[3] << 24;
		if (at == HW_CFG && (v & 0x8)) {
			chip_resets++;
			v &= ~0x8u;
		} else if (at == PM_CTRL) {
			v &= ~0x10u;
		} else if (at == MAC_CSR) {
			mac_csr_writes.push_back(v);
		} else if (at == MII_ADDR) {
			const unsigned phyno = (v >> 11) & 0x1f, reg = (v >> 6) & 0x1f;
			if (phyno == phy.addr) {
				if (v & 0x2)
					phy.write(reg, (uint16_t)regs[MII_DATA]);
				else
					regs[MII_DATA] = phy.read(reg);
			} else if (!(v & 0x2)) {
				regs[MII_DATA] = 0xffff;
			}
			v &= ~0x1u;
		}
		regs[at] = v;
	}

	static bool hashed(const ChipDev *c, const uint8_t *p)
	{
		const SmscDev *d = static_cast<const SmscDev *>(c);
		const uint32_t h = ether_hash_be(p, 6) >> 26;
		auto at = [d](uint32_t r) {
			auto it = d->regs.find(r);
			return it == d->regs.end() ? 0u : it->second;
		};
		const uint32_t w = h >= 32 ? at(HASHH) : at(HASHL);
		return (at(MAC_CSR) & 0x2000) && ((w >> (h % 32)) & 1);
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		const uint32_t csr = regs[MAC_CSR];
		if (!(csr & 0x4))
			return false;
		uint8_t station[6];
		for (int i = 0; i < 4; i++)
			station[i] = (uint8_t)(regs[ADDRL] >> (8 * i));
		station[4] = (uint8_t)regs[ADDRH];
		station[5] = (uint8_t)(regs[ADDRH] >> 8);
		return filter(p, n, csr & (1u << 18), csr & (1u << 19), true, hashed, station);
	}

	bool frame_in(Bytes &t, const uint8_t *p, size_t n) override
	{
		if (!t.empty() && t.size() + 8 + n >= kBuf)
			return false;
		wrap(t, p, n);
		return true;
	}

	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		const uint32_t st = (uint32_t)(n + 4) << 16 | ((p[0] & 1) ? 0x400 : 0);
		for (int i = 0; i < 4; i++)
			t.push_back((uint8_t)(st >> (8 * i)));
		t.insert(t.end(), p, p + n);
		const uint32_t fcs = ~ether_hash_le(p, n);
		for (int i = 0; i < 4; i++)
			t.push_back((uint8_t)(fcs >> (8 * i)));
	}

	void frames_out(const Bytes &t) override
	{
		if (t.size() < 8) {
			tx_bad_header++;
			return;
		}
		const uint32_t a = (uint32_t)t[0] | (uint32_t)t[1] << 8 | (uint32_t)t[2] << 16 |
		    (uint32_t)t[3] << 24;
		const uint32_t len = a & 0x7ff;
		if ((a & 0x3000) != 0x3000 || len + 8 != t.size() || (uint32_t)word(t.data() + 4) != len) {
			tx_bad_header++;
			return;
		}
		send(t.data() + 8, len);
	}
};

// ADMtek AN8511 (Pegasus II): byte registers, the address in EEPROM words
// 0-2, the PHY behind its address, data and control registers.
class AueDev : public ChipDev {
public:
	AueDev() { phy.addr = 1; }
	uint8_t regs[256] = {};
	uint16_t eeprom[64] = {};
	bool collide = false;	// every sent frame reported with a collision

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override
	{
		if ((ep | 0x80) != 0x83)
			return ChipDev::in(ep, buf, max, len);
		*len = 0;
		if (!collide || reported_ == tx_frames)
			return Handshake::Nak;
		// Transmit status 0 with its collision bit, once a sent frame.
		reported_ = tx_frames;
		const uint8_t st[8] = {0x20, 0, 0, 0, 0, 0, 0, 0};
		*len = std::min<uint32_t>(max, sizeof(st));
		std::copy(st, st + *len, buf);
		return Handshake::Ack;
	}

private:
	uint64_t reported_ = 0;

protected:
	enum { CTL0 = 0x00, CTL1 = 0x01, CTL2 = 0x02, MAR = 0x08, PAR = 0x10, EE_REG = 0x20,
		EE_DATA = 0x21, EE_CTL = 0x23, PHY_ADDR = 0x25, PHY_DATA = 0x26, PHY_CTL = 0x28 };

	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xc0 || req[1] != 0xf0)
			return false;
		const uint16_t at = word(req + 4);
		answer->clear();
		for (int i = 0; i < word(req + 6); i++)
			answer->push_back(regs[(at + i) & 0xff]);
		return true;
	}

	void write(const uint8_t req[8], const Bytes &data) override
	{
		if (req[1] != 0xf1)
			return;
		const uint16_t at = word(req + 4);
		for (size_t i = 0; i < data.size(); i++)
			put((at + i) & 0xff, data[i]);
	}

	void put(unsigned reg, uint8_t v)
	{
		regs[reg] = v;
		if (reg == CTL1)
			regs[CTL1] &= (uint8_t)~0x08;	// the MAC reset ends at once
		if (reg == EE_CTL && (v & 0x02)) {
			const uint16_t w = eeprom[regs[EE_REG] & 63];
			regs[EE_DATA] = (uint8_t)w;
			regs[EE_DATA + 1] = (uint8_t)(w >> 8);
			regs[EE_CTL] = 0x04;
		}
		if (reg == PHY_CTL && (v & 0x60)) {
			const unsigned r = v & 0x1f;
			if (v & 0x40) {
				const uint16_t w = regs[PHY_ADDR] == phy.addr ? phy.read(r) : 0xffff;
				regs[PHY_DATA] = (uint8_t)w;
				regs[PHY_DATA + 1] = (uint8_t)(w >> 8);
			} else if (regs[PHY_ADDR] == phy.addr) {
				phy.write(r, (uint16_t)(regs[PHY_DATA] | regs[PHY_DATA + 1] << 8));
			}
			regs[PHY_CTL] = (uint8_t)(v | 0x80);
		}
	}

	static bool hashed(const ChipDev *c, const uint8_t *p)
	{
		const AueDev *d = static_cast<const AueDev *>(c);
		const uint32_t h = ether_hash_le(p, 6) & 0x3f;
		return (d->regs[MAR + h / 8] >> (h % 8)) & 1;
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		if (!(regs[CTL0] & 0x40))
			return false;
		return filter(p, n, regs[CTL2] & 0x04, regs[CTL0] & 0x02, true, hashed, regs + PAR);
	}

	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		t.assign(p, p + n);
		const uint32_t fcs = ~ether_hash_le(p, n);
		for (int i = 0; i < 4; i++)
			t.push_back((uint8_t)(fcs >> (8 * i)));
		// The status trailer: the length with the CRC, then a clean status.
		t.push_back((uint8_t)(n + 4));
		t.push_back((uint8_t)((n + 4) >> 8));
		t.push_back((p[0] & 1) ? 0x80 : 0x00);
		t.push_back(0);
	}

	void frames_out(const Bytes &t) override
	{
		if (t.size() < 2 || word(t.data()) + 2u != t.size()) {
			tx_bad_header++;
			return;
		}
		send(t.data() + 2, word(t.data()));
	}
};

// A Remote NDIS device: control messages through the encapsulated
// command and response requests, each frame in a 44-byte packet message,
// several to a bulk IN transfer.
class RndisDev : public ChipDev {
public:
	uint32_t devflags = 1, medium = 0;
	bool bad_query = false, big_response = false;
	uint32_t filter = 0;
	std::vector<Bytes> sets;	// every set message whole
	static constexpr size_t kBuf = 1562;

protected:
	static void put32(Bytes &b, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			b.push_back((uint8_t)(v >> (8 * i)));
	}
	static uint32_t get32(const uint8_t *p)
	{
		return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		    (uint32_t)p[3] << 24;
	}
	void finish(Bytes &r)
	{
		const uint32_t n = big_response ? 2000 : (uint32_t)r.size();
		for (int i = 0; i < 4; i++)
			r[4 + i] = (uint8_t)(n >> (8 * i));
		response_ = r;
	}

	bool read(const uint8_t req[8], Bytes *answer) override
	{
		if (req[0] != 0xa1 || req[1] != 0x01 || response_.empty())
			return false;
		answer->swap(response_);
		response_.clear();
		return true;
	}

	void write(const uint8_t req[8], const Bytes &m) override
	{
		if (req[0] != 0x21 || req[1] != 0x00 || m.size() < 12)
			return;
		const uint32_t type = get32(m.data()), id = get32(m.data() + 8);
		Bytes r;
		if (type == 2) {
			put32(r, 0x80000002), put32(r, 0), put32(r, id), put32(r, 0);
			put32(r, 1), put32(r, 1), put32(r, devflags), put32(r, medium);
			put32(r, 1), put32(r, kBuf), put32(r, 0), put32(r, 0), put32(r, 0);
		} else if (type == 4 && m.size() >= 16) {
			put32(r, 0x80000004), put32(r, 0), put32(r, id), put32(r, 0);
			if (bad_query) {
				put32(r, 0x20), put32(r, 0xfffffff0);
			} else {
				put32(r, 6), put32(r, 16);
			}
			r.insert(r.end(), mac, mac + 6);
		} else if (type == 5 && m.size() >= 32) {
			sets.push_back(m);
			filter = get32(m.data() + 28);
			put32(r, 0x80000005), put32(r, 0), put32(r, id), put32(r, 0);
		} else {
			return;
		}
		finish(r);
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		if (n < 14 || filter == 0)
			return false;
		if (std::equal(p, p + 6, kBroadcast))
			return filter & 0x08;
		if (p[0] & 1)
			return filter & 0x04;
		return std::equal(p, p + 6, mac);
	}

	bool frame_in(Bytes &t, const uint8_t *p, size_t n) override
	{
		if (!t.empty() && t.size() + 44 + n > kBuf)
			return false;
		wrap(t, p, n);
		return true;
	}

	void wrap(Bytes &t, const uint8_t *p, size_t n) override
	{
		put32(t, 1), put32(t, (uint32_t)(44 + n)), put32(t, 36), put32(t, (uint32_t)n);
		t.resize(t.size() + 28, 0);
		t.insert(t.end(), p, p + n);
	}

	void frames_out(const Bytes &t) override
	{
		size_t at = 0;
		while (at + 44 <= t.size()) {
			const uint8_t *m = t.data() + at;
			const uint32_t len = get32(m + 4), off = get32(m + 8), dlen = get32(m + 12);
			if (get32(m) != 1 || len < 44 || at + len > t.size() ||
			    (uint64_t)off + dlen + 8 > len) {
				tx_bad_header++;
				return;
			}
			send(m + 8 + off, dlen);
			at += len;
		}
		if (at != t.size())
			tx_bad_header++;
	}

private:
	Bytes response_;
};

// A Prolific PL2302 host-to-host cable: one raw IPv4 packet to a bulk
// transfer each way; its far end a host TUN.
class UplDev : public ChipDev {
public:
	UplDev() { raw_ip = true; }

protected:
	bool read(const uint8_t *, Bytes *) override { return false; }
	void write(const uint8_t *, const Bytes &) override {}
	bool accept(const uint8_t *, size_t n) override { return n >= 20; }
	void wrap(Bytes &t, const uint8_t *p, size_t n) override { t.assign(p, p + n); }
	// The driver sends no short packet after whole ones: the IPv4
	// header's length ends the transfer.
	bool out_done(const Bytes &acc, uint32_t len) override
	{
		return len != mps || (acc.size() >= 4 && acc.size() >= (size_t)(acc[2] << 8 | acc[3]));
	}
	void frames_out(const Bytes &t) override { send(t.data(), t.size()); }
};

// The device and configuration descriptors of a vendor-class chip with
// bulk IN 1, bulk OUT 2 and interrupt IN 3.
void
describe(ChipDev *d, uint16_t vid, uint16_t pid, uint16_t release, const char *product)
{
	d->device_desc = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, (uint8_t)vid, (uint8_t)(vid >> 8),
	    (uint8_t)pid, (uint8_t)(pid >> 8), (uint8_t)release, (uint8_t)(release >> 8), 1, 2, 3,
	    1};
	d->config_desc = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 3, 0xff, 0, 0, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0,
	    7, 5, 0x83, 3, 8, 0, 1};
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = usb_string_desc("Zorvex");
	d->strings[2] = usb_string_desc(product);
	d->strings[3] = usb_string_desc("0003");
}

} // namespace

std::unique_ptr<EtherDev>
make_ether_chip(const std::string &name, const std::vector<std::string> &opts, Machine &m,
    std::string *tap, std::string *err)
{
	static const struct {
		const char *name;
		uint16_t vid, pid, release;
		const char *product;
		uint8_t mac_last;
	} chips[] = {
		{"udav", 0x0fe6, 0x8101, 0x0101, "DM9601", 0x03},
		{"url", 0x0bda, 0x8150, 0x0100, "RTL8150L", 0x04},
		{"cue", 0x0423, 0x000a, 0x0100, "Netmate", 0x05},
		{"kue", 0x05e9, 0x0008, 0x0001, "KL5KUSB101B", 0x06},
		{"usmsc", 0x0424, 0xec00, 0x0100, "LAN9512", 0x07},
		{"aue", 0x07a6, 0x8511, 0x0101, "AN8511", 0x08},
		{"urndis", 0x5a5a, 0x0011, 0x0100, "RNDIS", 0x09},
		{"upl", 0x067b, 0x0001, 0x0100, "PL2302", 0x0a},
	};
	const auto *chip = std::find_if(std::begin(chips), std::end(chips),
	    [&](const auto &c) { return name == c.name; });
	if (chip == std::end(chips))
		return nullptr;
	std::unique_ptr<ChipDev> d;
	UdavDev *udav = nullptr;
	UrlDev *url = nullptr;
	CueDev *cue = nullptr;
	KueDev *kue = nullptr;
	SmscDev *smsc = nullptr;
	AueDev *aue = nullptr;
	RndisDev *rndis = nullptr;
	bool split_alts = false;
	if (name == "upl")
		d = std::make_unique<UplDev>();
	else if (name == "urndis")
		d.reset(rndis = new RndisDev());
	else if (name == "aue")
		d.reset(aue = new AueDev());
	else if (name == "usmsc")
		d.reset(smsc = new SmscDev());
	else if (name == "udav")
		d.reset(udav = new UdavDev());
	else if (name == "url")
		d.reset(url = new UrlDev());
	else if (name == "cue")
		d.reset(cue = new CueDev());
	else
		d.reset(kue = new KueDev());
	d->mac[5] = chip->mac_last;
	uint16_t release = chip->release;
	for (const std::string &o : opts) {
		if (ether_common_option(d.get(), o, tap, err)) {
			if (!err->empty())
				return nullptr;
		} else if (o.rfind("rxcraft=", 0) == 0) {
			ScriptDev::Bytes t;
			for (size_t i = 8; i + 1 < o.size(); i += 2)
				t.push_back((uint8_t)strtoul(o.substr(i, 2).c_str(), nullptr, 16));
			if (t.empty() || o.size() % 2 != 0 ||
			    o.find_first_not_of("0123456789abcdefABCDEF", 8) != std::string::npos) {
				*err = "rxcraft wants an even number of hex digits";
				return nullptr;
			}
			d->after_first_tx.push_back(t);
		} else if (aue != nullptr && o == "collide") {
			aue->collide = true;
		} else if (udav != nullptr && o.rfind("pullphy=", 0) == 0 && o.size() > 8) {
			udav->pull_after_phy_reads = strtoull(o.c_str() + 8, nullptr, 10);
		} else if (smsc != nullptr && o == "gig") {
			// A partner that resolves the link at 1000 Mbit/s.
			d->phy.partner_gig = 0x0c00;
		} else if (rndis != nullptr && o.rfind("devflags=", 0) == 0) {
			rndis->devflags = (uint32_t)strtoul(o.c_str() + 9, nullptr, 0);
		} else if (rndis != nullptr && o.rfind("medium=", 0) == 0) {
			rndis->medium = (uint32_t)strtoul(o.c_str() + 7, nullptr, 0);
		} else if (rndis != nullptr && o == "badquery") {
			rndis->bad_query = true;
		} else if (rndis != nullptr && o == "bigresponse") {
			rndis->big_response = true;
		} else if (rndis != nullptr && o == "splitalts") {
			split_alts = true;
		} else if (kue != nullptr && o == "warm") {
			release = 0x0202;
		} else if (kue != nullptr && o.rfind("mcast=", 0) == 0 && o.size() > 6) {
			kue->mcast_max = (uint16_t)strtoul(o.c_str() + 6, nullptr, 10);
		} else {
			*err = "unknown " + name + " option \"" + o + "\"";
			return nullptr;
		}
	}
	d->phy.set_cable(true);
	if (udav != nullptr)
		std::copy(d->mac, d->mac + 6, udav->regs + 0x10);
	if (url != nullptr)
		std::copy(d->mac, d->mac + 6, url->regs + 0x120);
	if (aue != nullptr)
		for (int i = 0; i < 3; i++)
			aue->eeprom[i] = (uint16_t)(d->mac[2 * i] | d->mac[2 * i + 1] << 8);
	if (smsc != nullptr) {
		smsc->regs[0x108] = (uint32_t)d->mac[0] | (uint32_t)d->mac[1] << 8 |
		    (uint32_t)d->mac[2] << 16 | (uint32_t)d->mac[3] << 24;
		smsc->regs[0x104] = (uint32_t)d->mac[4] | (uint32_t)d->mac[5] << 8;
		smsc->regs[0x000] = 0xec000002;
	}
	describe(d.get(), chip->vid, chip->pid, release, chip->product);
	if (rndis != nullptr) {
		// A wireless-controller class control interface with its union
		// descriptor naming the data interface and its two bulk endpoints.
		d->device_desc[4] = 0xef;
		d->device_desc[5] = 0x02;
		d->device_desc[6] = 0x01;
		d->config_desc = {9, 2, 0, 0, 2, 1, 0, 0x80, 50,
		    9, 4, 0, 0, 1, 0xe0, 0x01, 0x03, 0,
		    5, 0x24, 0, 0x10, 0x01,
		    5, 0x24, 6, 0, 1,
		    7, 5, 0x83, 3, 8, 0, 9,
		    9, 4, 1, 0, 2, 0x0a, 0, 0, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0,
		    7, 5, 0x02, 2, 0x00, 0x02, 0};
		if (split_alts) {
			// Each bulk endpoint in a setting of its own: no setting
			// carries both.
			d->config_desc.resize(d->config_desc.size() - 23);
			d->config_desc.insert(d->config_desc.end(), {9, 4, 1, 0, 1, 0x0a, 0, 0, 0,
			    7, 5, 0x81, 2, 0x00, 0x02, 0,
			    9, 4, 1, 1, 1, 0x0a, 0, 0, 0,
			    7, 5, 0x02, 2, 0x00, 0x02, 0});
		}
		d->config_desc[2] = (uint8_t)d->config_desc.size();
	}
	ChipDev *c = d.get();
	const std::string key = "usb." + name;
	m.test_hooks[key + "_byte"] = [c](int64_t v) -> int64_t {
		const size_t at = (size_t)(v >> 8);
		if (c->crafted.size() <= at)
			c->crafted.resize(at + 1);
		c->crafted[at] = (uint8_t)v;
		return 0;
	};
	m.test_hooks[key + "_inject"] = [c](int64_t n) -> int64_t {
		c->crafted.resize((size_t)n);
		c->inject(c->crafted);
		c->crafted.clear();
		return 0;
	};
	if (kue != nullptr) {
		m.test_hooks[key + "_segments"] = [kue](int64_t i) -> int64_t {
			return i < (int64_t)kue->segments.size() ? (int64_t)kue->segments[(size_t)i] : -1;
		};
		m.test_hooks[key + "_pad_dirty"] = [kue](int64_t) -> int64_t {
			return (int64_t)kue->tx_pad_dirty;
		};
	}
	(void)cue;
	return d;
}

} // namespace sim::usb
