// The wm model's descriptor rings: the transmit ring walked from head to
// tail (legacy, context and extended data descriptors, checksums filled in,
// TCP segmentation of IPv4 and IPv6, the VLAN tag inserted), and the receive ring
// filled from the wire with the CRC, the status and the checksum marks.
#include "sim/dev/pci/wm.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/dev/ether_crc.h"
#include "sim/dev/pci/inet_sum.h"

namespace sim::pci {

namespace {

enum : uint32_t {
	ICR = 0x00c0, RCTL = 0x0100, TCTL = 0x0400, RXCSUM = 0x5000,
	RAL0 = 0x5400, RAH0 = 0x5404,
};
enum : uint32_t {
	RCTL_EN = 0x2, RCTL_UPE = 0x8, RCTL_MPE = 0x10, RCTL_BAM = 0x8000,
	RCTL_SECRC = 0x04000000, TCTL_EN = 0x2,
	ICR_TXDW = 0x1, ICR_RXO = 0x40, ICR_RXT0 = 0x80,
	CMD_EOP = 0x01000000, CMD_TSE = 0x04000000, CMD_RS = 0x08000000, CMD_DEXT = 0x20000000,
	CMD_VLE = 0x40000000, DTYP_MASK = 0x00f00000, TCPIP_IP = 0x02000000,
	OPT_IXSM = 0x1, OPT_TXSM = 0x2,
	RX_DD = 0x01, RX_EOP = 0x02, RX_IXSM = 0x04, RX_TCPCS = 0x20, RX_IPCS = 0x40,
	RX_TCPE = 0x20, RX_IPE = 0x40,
};
constexpr uint32_t RX_BUF = 2048;

uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

void
put16be(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

// The checksum over [start, end] (end 0: to the frame's end) stored at
// off, summing whatever the field holds (the stack's pseudo-header sum).
void
fill_sum(std::vector<uint8_t> &f, size_t start, size_t off, size_t end)
{
	const size_t last = end == 0 ? f.size() - 1 : end;
	if (start >= f.size() || last >= f.size() || last < start || off + 1 >= f.size())
		return;
	const uint16_t s = (uint16_t)~inet_sum16(f.data() + start, last - start + 1);
	put16be(f.data() + off, s);
}

} // namespace

void
Wm::update_irq()
{
	if (irq)
		irq((plain_[ICR] & ims_) != 0);
}

void
Wm::cause(uint32_t bits)
{
	plain_[ICR] |= bits;
	update_irq();
}

void
Wm::tx_frame(std::vector<uint8_t> &f)
{
	sent++;
	if (txvlan_ >= 0 && f.size() >= 12) {
		const uint8_t tag[4] = {0x81, 0x00, (uint8_t)(txvlan_ >> 8), (uint8_t)txvlan_};
		f.insert(f.begin() + 12, tag, tag + 4);
	}
	if (tx)
		tx(f.data(), f.size());
}

void
Wm::tx_run()
{
	if (!(plain_[TCTL] & TCTL_EN) || !dma)
		return;
	const uint32_t n = plain_[txr_.len] / 16;
	if (n == 0)
		return;
	uint32_t head = plain_[txr_.head] % n;
	const uint32_t tail = plain_[txr_.tail] % n;
	bool done = false;
	while (head != tail) {
		uint8_t *d = dma(plain_[txr_.bal] + 16ull * head, 16);
		if (d == nullptr) {
			bad.push_back("tx descriptor " + std::to_string(head) + " out of memory");
			break;
		}
		const uint32_t cmd = dma_le32(d + 8);
		if ((cmd & CMD_DEXT) && (cmd & DTYP_MASK) == 0) {
			ctx_.ipcss = d[0];
			ctx_.ipcso = d[1];
			ctx_.ipcse = le16(d + 2);
			ctx_.tucss = d[4];
			ctx_.tucso = d[5];
			ctx_.tucse = le16(d + 6);
			ctx_.cmd = cmd;
			ctx_.hdrlen = d[13];
			ctx_.mss = le16(d + 14);
		} else {
			const uint32_t len = cmd & ((cmd & CMD_DEXT) ? 0xfffffu : 0xffffu);
			const uint8_t *b = len ? dma(dma_le32(d), len) : nullptr;
			if (len != 0 && b == nullptr)
				bad.push_back("tx buffer " + std::to_string(dma_le32(d)) + " out of memory");
			else
				txbuf_.insert(txbuf_.end(), b, b + len);
			if (txfirst_) {
				txopts_ = (cmd & CMD_DEXT) ? d[13] : 0;
				txtse_ = (cmd & CMD_DEXT) && (cmd & CMD_TSE);
				txfirst_ = false;
			}
			if (cmd & CMD_EOP) {
				// The tag goes in after the sums: their offsets count
				// the frame as it sits in memory.
				txvlan_ = (cmd & CMD_VLE) ? d[15] << 8 | d[14] : -1;
				if (txtse_)
					tx_segments();
				else
					tx_offload(txbuf_);
				txbuf_.clear();
				txfirst_ = true;
			}
		}
		if (cmd & CMD_RS)
			d[12] |= 1;
		head = (head + 1) % n;
		done = true;
	}
	plain_[txr_.head] = head;
	if (done)
		cause(ICR_TXDW);
}

void
Wm::tx_offload(std::vector<uint8_t> &f)
{
	if (txopts_ & OPT_IXSM) {
		if (ctx_.ipcso + 1u < f.size())
			f[ctx_.ipcso] = f[ctx_.ipcso + 1] = 0;
		fill_sum(f, ctx_.ipcss, ctx_.ipcso, ctx_.ipcse);
	}
	if (txopts_ & OPT_TXSM)
		fill_sum(f, ctx_.tucss, ctx_.tucso, ctx_.tucse);
	tx_frame(f);
}

// Segments of at most mss payload bytes behind a copy of the headers,
// each with its own lengths, identifier, sequence number and sums; the
// stack left the IP length zero and the pseudo-header sum without length.
void
Wm::tx_segments()
{
	const size_t hl = ctx_.hdrlen, mss = ctx_.mss ? ctx_.mss : 1;
	const bool v4 = ctx_.cmd & TCPIP_IP;
	if (txbuf_.size() <= hl || ctx_.tucss + 20u > hl) {
		bad.push_back("segmentation without headers");
		return;
	}
	const size_t ip = ctx_.ipcss, tcp = ctx_.tucss;
	const uint32_t seq0 = (uint32_t)txbuf_[tcp + 4] << 24 | (uint32_t)txbuf_[tcp + 5] << 16 |
	    (uint32_t)txbuf_[tcp + 6] << 8 | txbuf_[tcp + 7];
	const uint16_t id0 = (uint16_t)(txbuf_[ip + 4] << 8 | txbuf_[ip + 5]);
	const uint8_t flags = txbuf_[tcp + 13];
	for (size_t off = hl, k = 0; off < txbuf_.size(); off += mss, k++) {
		const size_t len = std::min(mss, txbuf_.size() - off);
		std::vector<uint8_t> s(txbuf_.begin(), txbuf_.begin() + (long)hl);
		s.insert(s.end(), txbuf_.begin() + (long)off, txbuf_.begin() + (long)(off + len));
		const bool last = off + len == txbuf_.size();
		const uint32_t seq = seq0 + (uint32_t)(off - hl);
		s[tcp + 4] = (uint8_t)(seq >> 24);
		s[tcp + 5] = (uint8_t)(seq >> 16);
		s[tcp + 6] = (uint8_t)(seq >> 8);
		s[tcp + 7] = (uint8_t)seq;
		// FIN and PSH only on the last segment.
		s[tcp + 13] = last ? flags : (uint8_t)(flags & ~0x09);
		const size_t tcplen = s.size() - tcp;
		if (v4) {
			put16be(s.data() + ip + 2, (uint16_t)(s.size() - ip));
			put16be(s.data() + ip + 4, (uint16_t)(id0 + k));
			s[ip + 10] = s[ip + 11] = 0;
			fill_sum(s, ip, ip + 10, tcp - 1);
		} else {
			// The payload length counts any extension headers too.
			put16be(s.data() + ip + 4, (uint16_t)(s.size() - ip - 40));
		}
		// The length joins the pseudo-header sum the stack left.
		const uint16_t ph = (uint16_t)(s[tcp + 16] << 8 | s[tcp + 17]);
		uint32_t sum = (uint32_t)ph + (uint32_t)tcplen;
		sum = (sum & 0xffff) + (sum >> 16);
		put16be(s.data() + tcp + 16, (uint16_t)sum);
		fill_sum(s, tcp, tcp + 16, 0);
		tx_frame(s);
	}
}

void
Wm::arrive(const uint8_t *p, size_t n)
{
	const uint32_t rctl = plain_[RCTL];
	if (!(rctl & RCTL_EN) || !dma || n < 14)
		return;
	const uint32_t ral = plain_[RAL0], rah = plain_[RAH0];
	const uint8_t mine[6] = {(uint8_t)ral, (uint8_t)(ral >> 8), (uint8_t)(ral >> 16),
		(uint8_t)(ral >> 24), (uint8_t)rah, (uint8_t)(rah >> 8)};
	const bool bcast = memcmp(p, "\xff\xff\xff\xff\xff\xff", 6) == 0;
	const bool ok = (rctl & RCTL_UPE) || (bcast && (rctl & RCTL_BAM)) ||
	    ((p[0] & 1) && !bcast) || ((rah & 0x80000000u) && memcmp(p, mine, 6) == 0);
	if (!ok) {
		filtered++;
		return;
	}
	std::vector<uint8_t> f(p, p + n);
	if (!(rctl & RCTL_SECRC)) {
		const uint32_t c = ether_fcs(p, n);
		for (int i = 0; i < 4; i++)
			f.push_back((uint8_t)(c >> (8 * i)));
	}
	uint32_t status = RX_IXSM, errors = 0;
	const uint32_t rxcsum = plain_[RXCSUM];
	if (rxcsum & 0x300) {
		const InetCheck c = inet_check(p, n);
		if (c.ipv4) {
			status = 0;
			if (rxcsum & 0x100) {
				status |= RX_IPCS;
				errors |= c.ip_ok ? 0u : (uint32_t)RX_IPE;
			}
			if ((rxcsum & 0x200) && c.proto != 0) {
				status |= RX_TCPCS;
				errors |= c.l4_ok ? 0u : (uint32_t)RX_TCPE;
			}
		}
	}
	const uint32_t nd = plain_[rxr_.len] / 16;
	if (nd == 0)
		return;
	// Every fragment needs a descriptor the driver has handed over.
	const size_t frags = (f.size() + RX_BUF - 1) / RX_BUF;
	const uint32_t head = plain_[rxr_.head] % nd, tail = plain_[rxr_.tail] % nd;
	const uint32_t avail = (tail + nd - head) % nd;
	if (frags > avail) {
		missed++;
		cause(ICR_RXO);
		return;
	}
	uint32_t h = head;
	for (size_t k = 0, off = 0; k < frags; k++, off += RX_BUF) {
		uint8_t *d = dma(plain_[rxr_.bal] + 16ull * h, 16);
		const uint32_t len = (uint32_t)std::min<size_t>(RX_BUF, f.size() - off);
		uint8_t *b = d ? dma(dma_le32(d), len) : nullptr;
		if (b == nullptr) {
			bad.push_back("rx descriptor " + std::to_string(h) + " out of memory");
			return;
		}
		memcpy(b, f.data() + off, len);
		d[8] = (uint8_t)len;
		d[9] = (uint8_t)(len >> 8);
		d[10] = d[11] = 0;
		const bool last = k + 1 == frags;
		d[12] = (uint8_t)(RX_DD | (last ? RX_EOP | status : 0));
		d[13] = last ? errors : 0;
		d[14] = d[15] = 0;
		h = (h + 1) % nd;
	}
	plain_[rxr_.head] = h;
	received++;
	cause(ICR_RXT0);
}

} // namespace sim::pci
