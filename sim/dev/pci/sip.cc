/*
 * Models a family of PCI Ethernet controllers whose filters, EEPROM layout and descriptor features
 * vary by product and revision. Register writes reach mem_write, which drives the EEPROM and PHY
 * serial lines, loads the address filters, or starts transmit to drain the descriptor ring into
 * the tx callback. Incoming frames enter through arrive, must pass accepts, and are copied into
 * the receive ring. Both directions post causes in isr_, and update_irq turns them into the pin
 * level, so it has to run after a change to isr_, the mask or the enable.
 */
#include "sim/dev/pci/sip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/dev/ether_crc.h"
#include "sim/dev/pci/inet_sum.h"
#include "sim/dev/net/frame_fcs.h"

namespace sim::pci {

namespace {

constexpr uint32_t EE_DI = 0x1, EE_DO = 0x2, EE_SK = 0x4, EE_CS = 0x8;
constexpr uint32_t MII_DATA = 0x10, MII_DIR = 0x20, MII_CLK = 0x40;
constexpr uint32_t EE_GRANT = 0x100, EE_DONE = 0x200, EE_REQ = 0x400;
constexpr uint32_t D_TXERR = 0x02000000;
// These lengths leave out the four-byte FCS, which arrive appends itself.
constexpr size_t MIN_FRAME = 60, MAX_FRAME = 1514, JUMBO_FRAME = 9018;
// The gigabit chip's straps and controls.
constexpr uint32_t RXCFG_GIG = 0x38;
constexpr uint32_t CFG_TBI_EN = 0x01000000, PTSCR_EELOAD = 0x4, RXCFG_ALP = 0x08000000;
constexpr uint32_t VRCR_VTDEN = 0x1, VRCR_VTREN = 0x2, VRCR_IPEN = 0x10;
constexpr uint32_t VTCR_PPCHK = 0x8, VTCR_VPPTI = 0x2;
// These flags share the extended status word with the VLAN tag, which takes the low 16 bits.
constexpr uint32_t X_VPKT = 0x10000, X_IPPKT = 0x20000, X_IPERR = 0x40000, X_TCPPKT = 0x80000,
    X_TCPERR = 0x100000, X_UDPPKT = 0x200000, X_UDPERR = 0x400000;
// Negotiation done, link up; a partner at 1000BASE-X full duplex.
constexpr uint32_t TBISR_UP = 0x24, TANLPAR_FD = 0x4020;

// Mirrors the bit order, so 0x01 becomes 0x80 and 0x03 becomes 0xc0.
uint8_t
reverse8(uint8_t b)
{
	uint8_t r = 0;
	for (int i = 0; i < 8; i++)
		r = (uint8_t)(r | ((b >> i & 1) << (7 - i)));
	return r;
}

} // namespace

// Keeps the top bits of the CRC: with bits = 9 the shift is 23 and the result runs from 0 to 511.
// bits must be at least 1, since shifting a 32-bit value by 32 is undefined.
unsigned
Sip::hash(const uint8_t addr[6], unsigned bits)
{
	return ether_hash_be(addr, 6) >> (32 - bits);
}

// Products 0x0020 and 0x0022 get vendor 0x100b, others 0x1039. 0x02000000 is the PCI class code of
// an Ethernet controller, with the revision in its low byte.
Sip::Sip(PciHost &host, const uint8_t mac[6], uint16_t product_, uint8_t rev_)
    : PciFunction(product_ == 0x0020 || product_ == 0x0022 ? 0x100b : 0x1039, product_,
          0x02000000u | rev_),
      product(product_), rev(rev_), host_(host)
{
	memcpy(mac_, mac, 6);
	add_bar(0x10, BarKind::Io, WINDOW);
	add_bar(0x14, BarKind::Mem32, 0x1000);
	set_pin(1);
	set_masks(0x3c, 0xff);
	add_pm(true, true);
	phy.cable = true;
	// The callbacks capture this, so the object must stay at its address. phy.addr is looked up on
	// each call, which lets the branch below still change it.
	mdio.present = [this](unsigned a) { return a == phy.addr; };
	mdio.read = [this](unsigned, unsigned r) { return phy.read(r); };
	mdio.write = [this](unsigned, unsigned r, uint16_t v) { phy.write(r, v); };
	if (is_sis()) {
		// The low byte comes first: an address starting 00:11 gives word 8 the value 0x1100.
		for (int i = 0; i < 3; i++)
			eeprom.words[8 + i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
	} else if (is_gig()) {
		// Words 12, 11, 10 from the first byte on; word 13's high byte
		// makes the sum of 0x55 and bytes 0-25 come to zero.
		phy.cable = false;
		for (int i = 0; i < 13; i++)
			eeprom.words[i] = 0;
		for (int i = 0; i < 3; i++)
			eeprom.words[12 - i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
		unsigned s = 0x55;
		for (int i = 0; i < 13; i++)
			s += (eeprom.words[i] & 0xff) + (eeprom.words[i] >> 8);
		// If the low byte of s is 0x55, the high byte becomes 0xab and the total wraps to zero.
		// The outer mask covers a sum already at zero, where 0x100 would not fit a byte.
		eeprom.words[13] = (uint16_t)(((0x100 - (s & 0xff)) & 0xff) << 8);
	} else {
		// The address as a bit stream from bit 0 of word 6, each byte
		// reversed; word 11's high byte makes the sum of 0x55 and bytes
		// 0-21 come to zero.
		phy.addr = 0;
		uint8_t b[6];
		for (int i = 0; i < 6; i++)
			b[i] = reverse8(mac[i]);
		for (int i = 0; i < 11; i++)
			eeprom.words[i] = 0;
		// The stream is offset by one bit: a first byte of 0x01 reverses to 0x80, so its top bit
		// lands here as 1 and the other seven bits open word 7.
		eeprom.words[6] = (uint16_t)(b[0] >> 7);
		eeprom.words[7] = (uint16_t)((b[0] & 0x7f) << 9 | b[1] << 1 | b[2] >> 7);
		eeprom.words[8] = (uint16_t)((b[2] & 0x7f) << 9 | b[3] << 1 | b[4] >> 7);
		eeprom.words[9] = (uint16_t)((b[4] & 0x7f) << 9 | b[5] << 1);
		unsigned s = 0x55;
		for (int i = 0; i < 11; i++)
			s += (eeprom.words[i] & 0xff) + (eeprom.words[i] >> 8);
		eeprom.words[11] = (uint16_t)(((0x100 - (s & 0xff)) & 0xff) << 8);
	}
	reset();
}

uint32_t
Sip::decode(bool io, uint64_t addr, uint64_t *off) const
{
	// The base class decides first. Failing that, with memory decoding on, the memory BAR still
	// claims addresses from 0 up to its size while its base is zero.
	if (const uint32_t r = PciFunction::decode(io, addr, off); r != 0 || io || !mem_enabled())
		return r;
	const Bar &b = bars()[1];
	if (bar_base(b) == 0 && addr < b.size) {
		*off = addr;
		return b.reg;
	}
	return 0;
}

void
Sip::reset()
{
	// Filters, EEPROM words and PHY state are left as they were; only registers and pending causes
	// go.
	r_.fill(0);
	isr_ = 0;
	if (is_gig()) {
		r_[TBISR / 4] = TBISR_UP;
		r_[TANLPAR / 4] = TANLPAR_FD;
	}
	resets++;
	// Runs last so that a line raised before the reset drops.
	update_irq();
}

size_t
Sip::max_frame() const
{
	return is_gig() && (r_[RXCFG_GIG / 4] & RXCFG_ALP) ? JUMBO_FRAME : MAX_FRAME;
}

void
Sip::update_irq()
{
	// The pin is a level: it stays up while bit 0 of IER is set and some unmasked cause is
	// pending.
	host_.set_pin_level(*this, (r_[IER / 4] & 1) && (isr_ & r_[IMR / 4]) != 0);
}

bool
Sip::mem_read(uint32_t, uint64_t off, uint32_t width, uint32_t *val)
{
	if (off + width > WINDOW || width != 4 || (off & 3))
		return false;
	uint32_t v = r_[off / 4];
	switch (off) {
	case ISR:
		// Reading takes all pending causes and clears them, masked ones included, so a caller must
		// act on the value it got. The pin falls with them.
		v = isr_;
		isr_ = 0;
		update_irq();
		break;
	case MEAR:
		v &= ~(EE_DO | MII_DATA);
		if (eeprom.dout())
			v |= EE_DO;
		// While the host drives the data line it reads back its own bit; otherwise it sees the
		// level from the MDIO side.
		if (r_[MEAR / 4] & MII_DIR ? (r_[MEAR / 4] & MII_DATA) != 0 : mdio.level())
			v |= MII_DATA;
		break;
	case CFG:
		if (is_gig())
			v |= CFG_TBI_EN;
		break;
	case RFDR:
		if (is_sis()) {
			const unsigned i = r_[RFCR / 4] >> 16 & 0x1f;
			v = i < sis_filter.size() ? sis_filter[i] : 0;
		} else {
			// The low ten bits of RFCR are a byte address, halved to a word index of 0 to 511.
			v = ns_filter[(r_[RFCR / 4] & 0x3ff) / 2];
		}
		break;
	default:
		if (product == 0x0020 && off >= PHY && off < PHY + 32 * 4)
			v = phy.read((unsigned)(off - PHY) / 4);
		break;
	}
	*val = v;
	return true;
}

bool
Sip::mem_write(uint32_t, uint64_t off, uint32_t width, uint32_t val)
{
	if (off + width > WINDOW || width != 4 || (off & 3))
		return false;
	switch (off) {
	case CR:
		if (val & CR_RST) {
			// Returns at once, so other command bits written along with a reset have no effect.
			reset();
			return true;
		}
		if (val & CR_RELOAD)
			for (int i = 0; i < 3; i++)
				sis_filter[i] = eeprom.words[8 + i];
		// Disables are handled before enables, so a write with both bits leaves the direction
		// enabled.
		if (val & CR_TXD)
			r_[CR / 4] &= ~CR_TXE;
		if (val & CR_RXD)
			r_[CR / 4] &= ~CR_RXE;
		r_[CR / 4] |= val & (CR_TXE | CR_RXE);
		// Transmission completes within this register write, so the tx callback can run before the
		// write returns.
		if (val & CR_TXE)
			transmit();
		break;
	case ISR:
		break;
	case PTSCR:
		// The configuration load from the EEPROM is over at once.
		r_[PTSCR / 4] = val & ~PTSCR_EELOAD;
		break;
	case TBISR:
		break;
	case MEAR: {
		const uint32_t old = r_[MEAR / 4];
		// On this revision EEPROM access is arbitrated: a request is granted at once, done
		// withdraws the grant, and a write with neither keeps the old state.
		if (is_sis() && rev == 0x91) {
			if (val & EE_REQ)
				val |= EE_GRANT;
			else if (val & EE_DONE)
				val &= ~EE_GRANT;
			else
				val |= old & EE_GRANT;
		}
		r_[MEAR / 4] = val;
		eeprom.lines(val & EE_CS, val & EE_SK, val & EE_DI);
		// A bit moves only on the clock's rising edge, hence the comparison with the old register
		// value. When the host is not driving, the line's own level is clocked in.
		if (!(old & MII_CLK) && (val & MII_CLK))
			mdio.clock(val & MII_DIR ? (val & MII_DATA) != 0 : mdio.level());
		break;
	}
	case RFDR:
		if (is_sis()) {
			const unsigned i = r_[RFCR / 4] >> 16 & 0x1f;
			if (i < sis_filter.size())
				sis_filter[i] = (uint16_t)val;
		} else {
			ns_filter[(r_[RFCR / 4] & 0x3ff) / 2] = (uint16_t)val;
		}
		break;
	default:
		if (product == 0x0020 && off >= PHY && off < PHY + 32 * 4) {
			phy.write((unsigned)(off - PHY) / 4, (uint16_t)val);
			break;
		}
		r_[off / 4] = val;
		break;
	}
	update_irq();
	return true;
}

void
Sip::transmit()
{
	const uint32_t co = cmd_off(), bo = buf_off(), lm = len_mask();
	// One pass per frame, ending at a descriptor the driver has not handed over; the guard bounds
	// the work of a single register write.
	for (unsigned guard = 0; guard < 8192; guard++) {
		const uint32_t first = r_[TXDP / 4];
		uint8_t *d = host_.dma_ptr(*this, first, 16);
		if (d == nullptr || !(dma_le32(d + co) & D_OWN))
			break;
		std::vector<uint8_t> frame;
		std::vector<uint8_t *> descs;
		bool intr = false, bad = false;
		for (uint8_t *p = d; p != nullptr;) {
			const uint32_t cmd = dma_le32(p + co);
			if (!(cmd & D_OWN))
				break;
			// OWN stays set until the frame is finished, so a closed chain would be walked again.
			// Zero-length buffers add nothing to the frame size, so there the descriptor count
			// ends the walk.
			descs.push_back(p);
			intr |= (cmd & D_INTR) != 0;
			const uint32_t len = cmd & lm;
			const uint8_t *b = len ? host_.dma_ptr(*this, dma_le32(p + bo), len) : nullptr;
			if (len && b == nullptr)
				bad = true;
			else if (b != nullptr)
				frame.insert(frame.end(), b, b + len);
			const uint32_t link = dma_le32(p);
			// The pointer advances with each descriptor, so the next pass starts just after this
			// frame.
			r_[TXDP / 4] = link;
			if (!(cmd & D_MORE))
				break;
			// A chain of more bits round the ring ends as a frame too
			// long for any wire.
			if (frame.size() > JUMBO_FRAME || descs.size() >= 4096) {
				bad = true;
				break;
			}
			p = host_.dma_ptr(*this, link, 16);
		}
		if (is_gig() && !descs.empty())
			gig_tx_offload(frame, dma_le32(descs.front() + 12), dma_le32(descs.back() + 12));
		uint32_t status = D_OK;
		// Each pending forced underrun costs one frame, which is not passed to tx.
		if (underruns_next) {
			underruns_next--;
			status = D_TXERR;
			isr_ |= IS_TXURN;
		} else if (bad || frame.size() > (is_gig() ? JUMBO_FRAME : MAX_FRAME)) {
			status = D_TXERR;
		} else {
			if (tx)
				tx(frame.data(), frame.size());
			sent++;
		}
		// Written back only after the frame is dealt with; the mask keeps the more, interrupt and
		// length bits and drops ownership.
		for (uint8_t *p : descs)
			dma_put_le32(p + co, (dma_le32(p + co) & (D_MORE | D_INTR | lm)) | status);
		if (intr)
			isr_ |= IS_TXOK;
	}
	isr_ |= IS_TXIDLE;
	update_irq();
}

// The first descriptor asks for the checksums, the last for a tag.
void
Sip::gig_tx_offload(std::vector<uint8_t> &f, uint32_t first_ext, uint32_t last_ext) const
{
	const uint32_t vtcr = r_[VTCR / 4];
	// Checksums go in before the tag, which would shift the IP header by four bytes.
	if (vtcr & VTCR_PPCHK) {
		const bool ip = first_ext & X_IPPKT, l4 = first_ext & (X_TCPPKT | X_UDPPKT);
		if (ip || l4)
			inet_fill_checksums(f, ip, l4);
	}
	if ((vtcr & VTCR_VPPTI) && (last_ext & X_VPKT) && f.size() >= 12) {
		// The descriptor holds the tag byte-swapped: 0x6400 becomes 0x0064 and goes out as 00 64,
		// behind the two address fields.
		const uint16_t tci = __builtin_bswap16((uint16_t)(last_ext & 0xffff));
		const uint8_t tag[4] = {0x81, 0x00, (uint8_t)(tci >> 8), (uint8_t)tci};
		f.insert(f.begin() + 12, tag, tag + 4);
	}
}

bool
Sip::accepts(const uint8_t *p, size_t n) const
{
	const uint32_t rfcr = r_[RFCR / 4];
	if (n < 14 || !(rfcr & RF_EN))
		return false;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	// Tested before the multicast case because the broadcast address has the group bit set too.
	if (!memcmp(p, bcast, 6))
		return rfcr & RF_AAB;
	if (p[0] & 1) {
		if (rfcr & RF_AAM)
			return true;
		if (is_sis()) {
			const bool wide = rev == 3 || rev == 0x90 || rev == 0x91;
			const unsigned h = hash(p, wide ? 8 : 7);
			// The table follows four filter words: hash 0x25 selects word 6, bit 5.
			return sis_filter[4 + h / 16] >> (h % 16) & 1;
		}
		if (!(rfcr & RF_MHEN))
			return false;
		// The hash table's words from byte 0x200 (10/100) or 0x100.
		const unsigned h = hash(p, is_gig() ? 11 : 9);
		return ns_filter[(is_gig() ? 0x80 : 0x100) + h / 16] >> (h % 16) & 1;
	}
	if (rfcr & RF_AAU)
		return true;
	uint8_t own[6];
	for (int i = 0; i < 3; i++) {
		const uint16_t w = is_sis() ? sis_filter[i] : ns_filter[i];
		own[2 * i] = (uint8_t)w;
		own[2 * i + 1] = (uint8_t)(w >> 8);
	}
	return (is_sis() || (rfcr & RF_APM)) && !memcmp(p, own, 6);
}

void
Sip::raise(uint32_t isr)
{
	isr_ |= isr;
	update_irq();
}

void
Sip::arrive(const uint8_t *p, size_t n)
{
	// The four spare bytes admit a full-size frame with a VLAN tag; the length is checked again
	// once the tag may have been stripped.
	if (!(r_[CR / 4] & CR_RXE) || n > max_frame() + 4 || !accepts(p, n)) {
		filtered++;
		return;
	}
	std::vector<uint8_t> frame(p, p + n);
	uint32_t ext = 0;
	if (is_gig()) {
		const uint32_t vrcr = r_[VRCR / 4];
		if ((vrcr & VRCR_VTDEN) && n >= 18 && p[12] == 0x81 && p[13] == 0x00) {
			ext |= X_VPKT | __builtin_bswap16((uint16_t)(p[14] << 8 | p[15]));
			if (vrcr & VRCR_VTREN)
				frame.erase(frame.begin() + 12, frame.begin() + 16);
		}
		// Checks are skipped when a tag stays in the frame.
		if ((vrcr & VRCR_IPEN) && !(ext & X_VPKT && !(vrcr & VRCR_VTREN))) {
			const InetCheck c = inet_check(frame.data(), frame.size());
			if (c.ipv4)
				ext |= X_IPPKT | (c.ip_ok ? 0 : X_IPERR);
			if (c.proto == 6)
				ext |= X_TCPPKT | (c.l4_ok ? 0 : X_TCPERR);
			else if (c.proto == 17)
				ext |= X_UDPPKT | (c.l4_ok ? 0 : X_UDPERR);
		}
	}
	if (frame.size() > max_frame()) {
		filtered++;
		return;
	}
	// Padding is zeros and comes before the FCS, which therefore covers it.
	frame.resize(std::max(frame.size(), MIN_FRAME));
	const uint32_t crc = frame_fcs(frame.data(), frame.size());
	const uint8_t *c = (const uint8_t *)&crc;
	frame.insert(frame.end(), c, c + 4);

	// The frame over as many buffers as it needs, each but the last with
	// the more bit; the extended status on every one.
	const uint32_t co = cmd_off(), bo = buf_off(), lm = len_mask();
	std::vector<std::pair<uint8_t *, uint32_t>> used;
	uint32_t dp = r_[RXDP / 4];
	// Status words and RXDP stay untouched until the whole frame is placed, so running out of
	// buffers drops it without handing over a partial frame.
	for (size_t at = 0; at < frame.size();) {
		uint8_t *d = host_.dma_ptr(*this, dp, 16);
		// On receive, OWN set means the descriptor is already filled. Chips other than the gigabit
		// one need a single buffer for the whole frame: 1514 bytes need 1518 with the FCS.
		if (d == nullptr || (dma_le32(d + co) & D_OWN) ||
		    (!is_gig() && frame.size() > (dma_le32(d + co) & 0x7ff))) {
			missed++;
			isr_ |= IS_RXORN;
			update_irq();
			return;
		}
		const uint32_t room = dma_le32(d + co) & (is_gig() ? lm : 0x7ffu);
		const uint32_t k = (uint32_t)std::min<size_t>(room, frame.size() - at);
		uint8_t *b = host_.dma_ptr(*this, dma_le32(d + bo), k);
		// A zero-sized buffer would make no progress and the loop would not end.
		if (k == 0 || b == nullptr) {
			missed++;
			isr_ |= IS_RXORN;
			update_irq();
			return;
		}
		memcpy(b, frame.data() + at, k);
		used.emplace_back(d, k);
		at += k;
		dp = dma_le32(d);
	}
	for (size_t i = 0; i < used.size(); i++) {
		const bool last = i + 1 == used.size();
		if (is_gig())
			dma_put_le32(used[i].first + 12, ext);
		// The flip corrupts chosen status bits on the first or last descriptor of one frame, then
		// is cleared. Ownership is masked out of it, so the descriptor is still handed over.
		const bool hit = rx_status_flip_first ? i == 0 : last;
		const uint32_t flip = hit ? rx_status_flip & ~D_OWN : 0;
		// The length is that of this buffer, not the frame: 3004 bytes over 2048-byte buffers
		// report 2048 with more, then 956 with OK.
		dma_put_le32(used[i].first + co,
		    (D_OWN | (last ? D_OK : D_MORE) | used[i].second) ^ flip);
	}
	rx_status_flip = 0;
	rx_status_flip_first = false;
	r_[RXDP / 4] = dp;
	last_rx_extsts = ext;
	received++;
	isr_ |= IS_RXOK;
	update_irq();
}

} // namespace sim::pci
