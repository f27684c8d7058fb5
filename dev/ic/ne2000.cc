// The NE2000 layer: chip detection, the buffer geometry, the station
// address from the address ROM, and the core's memory hooks as remote DMA
// through the data port (words on 16-bit cards, pairing bytes across mbuf
// boundaries).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "dev/ic/ne2000_media.h"

namespace {

// ED_CR_RD2 in the stop and start commands ends any remote DMA in progress, while the read and
// write commands start one. None of the four sets a page-select bit, so each leaves register page
// 0 selected, which the ED_P0_ accesses here rely on.
enum : uint8_t {
	CMD_STOP = ED_CR_RD2 | ED_CR_STP,
	CMD_START = ED_CR_RD2 | ED_CR_STA,
	CMD_READ = ED_CR_RD0 | ED_CR_STA,
	CMD_WRITE = ED_CR_RD1 | ED_CR_STA,
};
constexpr int MIN_FRAME = 60;

// Page-0 registers at their own offsets in the NIC window.
inline void
nic_w(bus_space_tag_t t, bus_space_handle_t h, int reg, uint8_t v)
{
	bus_space_write_1(t, h, (bus_size_t)reg, v);
}

inline uint8_t
nic_r(bus_space_tag_t t, bus_space_handle_t h, int reg)
{
	return bus_space_read_1(t, h, (bus_size_t)reg);
}

// The barriers on both sides keep the command in order with the other register accesses. Count and
// address must have reached the chip before a command that starts a transfer, and nothing later
// may overtake it.
inline void
nic_cmd(bus_space_tag_t t, bus_space_handle_t h, uint8_t v)
{
	bus_space_barrier(t, h, 0, 16, BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
	nic_w(t, h, ED_P0_CR, v);
	bus_space_barrier(t, h, 0, 16, BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

// Programs a remote transfer of count bytes at card address addr, each split into low and high
// bytes: 16384 (0x4000) gives RSAR0 = 0 and RSAR1 = 0x40. The command goes last because it starts
// the transfer with whatever the registers then hold.
void
remote_setup(bus_space_tag_t t, bus_space_handle_t h, int addr, size_t count, uint8_t cmd)
{
	nic_w(t, h, ED_P0_RBCR0, (uint8_t)count);
	nic_w(t, h, ED_P0_RBCR1, (uint8_t)(count >> 8));
	nic_w(t, h, ED_P0_RSAR0, (uint8_t)addr);
	nic_w(t, h, ED_P0_RSAR1, (uint8_t)(addr >> 8));
	nic_cmd(t, h, cmd);
}

// The text is shorter than the array and the rest is zero. The even size lets byte and word
// transfers both carry it whole.
const uint8_t test_pattern[32] = "THIS is A memory TEST pattern";

// The pattern at addr and back; true when it came back whole.
bool
pattern_ok(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, int addr, int useword)
{
	uint8_t back[sizeof(test_pattern)];
	// Not quiet, so the write gets its chance to complete before ne2000_readmem issues a start
	// command that would cut it off. A write that timed out isn't reported; it shows up as a
	// mismatch in the comparison.
	ne2000_writemem(nict, nich, asict, asich, test_pattern, addr, sizeof(test_pattern),
	    useword, 0);
	ne2000_readmem(nict, nich, asict, asich, addr, back, sizeof(back), useword);
	return memcmp(back, test_pattern, sizeof(back)) == 0;
}

} // namespace

// Reads card memory through the data port, low byte first in word mode. An odd amount is rounded
// up in both modes, so dst needs room for one byte more: asking for 5 stores 6.
void
ne2000_readmem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, int src, uint8_t *dst, size_t amount, int useword)
{
	if (amount & 1)
		amount++;
	nic_cmd(nict, nich, CMD_START);
	remote_setup(nict, nich, src, amount, CMD_READ);
	if (useword) {
		for (size_t i = 0; i < amount; i += 2) {
			const uint16_t w = bus_space_read_2(asict, asich, NE2000_ASIC_DATA);
			dst[i] = (uint8_t)w;
			dst[i + 1] = (uint8_t)(w >> 8);
		}
	} else {
		for (size_t i = 0; i < amount; i++)
			dst[i] = bus_space_read_1(asict, asich, NE2000_ASIC_DATA);
	}
}

// A plain buffer by remote DMA, for detection: waits up to 100 us for the
// completion unless quiet.
void
ne2000_writemem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, const uint8_t *src, int dst, size_t len, int useword, int quiet)
{
	nic_cmd(nict, nich, CMD_START);
	// Writing the bit back clears it, so a completion seen in the wait below belongs to this
	// transfer and not to an earlier one.
	nic_w(nict, nich, ED_P0_ISR, ED_ISR_RDC);
	remote_setup(nict, nich, dst, len, CMD_WRITE);
	if (useword) {
		// The low byte goes first, and an odd last byte is sent with a zero high byte rather than
		// reading past src.
		for (size_t i = 0; i < len; i += 2)
			bus_space_write_2(asict, asich, NE2000_ASIC_DATA,
			    (uint16_t)(src[i] | (i + 1 < len ? src[i + 1] << 8 : 0)));
	} else {
		for (size_t i = 0; i < len; i++)
			bus_space_write_1(asict, asich, NE2000_ASIC_DATA, src[i]);
	}
	for (int n = 100; n > 0 && !quiet; n--) {
		if (nic_r(nict, nich, ED_P0_ISR) & ED_ISR_RDC)
			break;
		delay(1);
	}
}

// Resets the card, then tells the types apart by where a pattern survives and at what data width.
// It overwrites card memory and receive settings, so it must not run on an interface in use.
int
ne2000_detect(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich)
{
	const uint8_t r = bus_space_read_1(asict, asich, NE2000_ASIC_RESET);
	delay(10000);
	bus_space_write_1(asict, asich, NE2000_ASIC_RESET, r);
	delay(5000);

	nic_cmd(nict, nich, CMD_STOP);
	delay(5000);
	int type = NE2000_TYPE_UNKNOWN;
	// After a stop the command register must read back as just written and the reset flag must be
	// up. A bus that reads as 0xFF fails here, since the transmit and start bits would be set as
	// well.
	if ((nic_r(nict, nich, ED_P0_CR) & (ED_CR_RD2 | ED_CR_TXP | ED_CR_STA | ED_CR_STP)) !=
	    CMD_STOP || (nic_r(nict, nich, ED_P0_ISR) & ED_ISR_RST) == 0)
		goto out;

	nic_cmd(nict, nich, CMD_START);
	for (int n = 100; n > 0; n--) {
		if (nic_r(nict, nich, ED_P0_ISR) & ED_ISR_RST) {
			nic_w(nict, nich, ED_P0_ISR, ED_ISR_RST);
			break;
		}
		delay(100);
	}
	// Monitor mode keeps received frames out of the buffer, where they could overwrite the pattern
	// between write and read.
	nic_w(nict, nich, ED_P0_RCR, ED_RCR_MON);
	nic_w(nict, nich, ED_P0_DCR, ED_DCR_FT1 | ED_DCR_LS);
	nic_w(nict, nich, ED_P0_PSTART, 8192 / ED_PAGE_SIZE);
	nic_w(nict, nich, ED_P0_PSTOP, 16384 / ED_PAGE_SIZE);
	// The NE1000 has its memory at 8192 and is byte-wide, so this probe comes first. The later
	// ones move to 16384, first with words and then with bytes over an 8 KB buffer.
	if (pattern_ok(nict, nich, asict, asich, 8192, 0)) {
		type = NE2000_TYPE_NE1000;
		goto out;
	}
	nic_w(nict, nich, ED_P0_DCR, ED_DCR_WTS | ED_DCR_FT1 | ED_DCR_LS);
	nic_w(nict, nich, ED_P0_PSTART, 16384 / ED_PAGE_SIZE);
	nic_w(nict, nich, ED_P0_PSTOP, 32768 / ED_PAGE_SIZE);
	if (!pattern_ok(nict, nich, asict, asich, 16384, 1)) {
		nic_w(nict, nich, ED_P0_DCR, ED_DCR_FT1 | ED_DCR_LS);
		nic_w(nict, nich, ED_P0_PSTART, 16384 / ED_PAGE_SIZE);
		nic_w(nict, nich, ED_P0_PSTOP, 24576 / ED_PAGE_SIZE);
		if (!pattern_ok(nict, nich, asict, asich, 16384, 0))
			return NE2000_TYPE_UNKNOWN;
	}
	// When read, these two addresses don't return the byte count written to them, so this pair of
	// values can serve to mark the RTL8019.
	type = (nic_r(nict, nich, ED_P0_RBCR0) == 0x50 && nic_r(nict, nich, ED_P0_RBCR1) == 0x70) ?
	    NE2000_TYPE_RTL8019 : NE2000_TYPE_NE2000;
out:
	nic_w(nict, nich, ED_P0_ISR, 0xFF);
	return type;
}

// Picks geometry and data width from the chip type, installs the core's hooks, finds the station
// address and hands over to dp8390_config. A type set beforehand skips detection. Returns 0, or 1
// on failure.
int
ne2000_attach(struct ne2000_softc *nsc, const uint8_t *myea)
{
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	bus_space_tag_t nict = dsc->nic_tag, asict = nsc->asic_tag;
	bus_space_handle_t nich = dsc->nic_handle, asich = nsc->asic_handle;

	if (nsc->chip_type == NE2000_TYPE_UNKNOWN)
		nsc->chip_type = ne2000_detect(nict, nich, asict, asich);
	if (nsc->chip_type <= NE2000_TYPE_UNKNOWN || nsc->chip_type > NE2000_TYPE_RTL8019) {
		aprint_error_dev(dsc->dev, "where did the card go?\n");
		return 1;
	}
	switch (nsc->chip_type) {
	case NE2000_TYPE_NE1000:
		nsc->use_word = 0;
		// Start and size happen to be equal, so the buffer runs from 8192 up to 16384. The same
		// holds below for 24576, which ends at 49152.
		dsc->buf_start = dsc->buf_size = 8192;
		break;
	case NE2000_TYPE_DL10019:
	case NE2000_TYPE_DL10022:
		nsc->use_word = 1;
		dsc->buf_start = dsc->buf_size = 24576;
		break;
	default:
		dsc->buf_start = 16384;
		nsc->use_word = (nsc->quirks & 1) == 0;
		dsc->buf_size = nsc->use_word ? 16384 : 8192;
		break;
	}
	dsc->cmd_bits = ED_CR_RD2;
	dsc->rcr_bits = 0;
	if (nsc->chip_type == NE2000_TYPE_AX88190 || nsc->chip_type == NE2000_TYPE_AX88790) {
		dsc->rcr_bits = 0x40;
		dsc->flags |= DP8390_ISR_REARM;
	}
	if (nsc->chip_type == NE2000_TYPE_RTL8019) {
		dsc->init_card = rtl80x9_init_card;
		dsc->media_init = rtl80x9_media_init;
		dsc->mediachange = rtl80x9_mediachange;
		dsc->mediastatus = rtl80x9_mediastatus;
	}
	// The word-transfer bit has to agree with use_word, as the copy routines choose 2-byte or
	// 1-byte data port accesses by it.
	dsc->dcr_value = nsc->use_word ? (uint8_t)(ED_DCR_WTS | ED_DCR_FT1 | ED_DCR_LS) :
	    (uint8_t)(ED_DCR_FT1 | ED_DCR_LS);
	dsc->test_mem = ne2000_test_mem;
	dsc->ring_copy = ne2000_ring_copy;
	dsc->write_mbuf = ne2000_write_mbuf;
	dsc->read_hdr = ne2000_read_hdr;
	for (int i = 0; i < 16; i++)
		dsc->reg_offset[i] = (bus_size_t)i;

	if (myea != nullptr) {
		memcpy(dsc->hwaddr, myea, ETHER_ADDR_LEN);
	} else if (nsc->chip_type == NE2000_TYPE_AX88190 ||
	    nsc->chip_type == NE2000_TYPE_AX88790) {
		uint8_t ea[ETHER_ADDR_LEN];
		nic_cmd(nict, nich, CMD_START);
		nic_w(nict, nich, ED_P0_DCR, (uint8_t)(nsc->use_word ? 1 : 0));
		ne2000_readmem(nict, nich, asict, asich, 0x400, ea, sizeof(ea), nsc->use_word);
		memcpy(dsc->hwaddr, ea, ETHER_ADDR_LEN);
	} else {
		uint8_t rom[16];
		ne2000_readmem(nict, nich, asict, asich, 0, rom, sizeof(rom), nsc->use_word);
		// Other than on the NE1000, each address byte takes two places in what is read, so every
		// second one is used: the sixth comes from rom[10], or from rom[5] on the NE1000.
		const int step = nsc->chip_type == NE2000_TYPE_NE1000 ? 1 : 2;
		for (int i = 0; i < ETHER_ADDR_LEN; i++)
			dsc->hwaddr[i] = rom[i * step];
	}
	nic_w(nict, nich, ED_P0_ISR, 0xFF);
	// Only fills a gap: the RTL8019 hook set above, or one already in place, is kept.
	if (dsc->media_init == nullptr)
		dsc->media_init = dp8390_media_init;
	if (dp8390_config(dsc) != 0) {
		aprint_error_dev(dsc->dev, "setup failed\n");
		return 1;
	}
	return 0;
}

int
ne2000_detach(struct ne2000_softc *nsc, int flags)
{
	return dp8390_detach(&nsc->sc_dp8390, flags);
}

bool
ne2000_suspend(device_t self)
{
	struct ne2000_softc *nsc = (struct ne2000_softc *)device_private(self);
	const int s = splnet();
	dp8390_stop(&nsc->sc_dp8390);
	dp8390_disable(&nsc->sc_dp8390);
	splx(s);
	return true;
}

// Restarts the chip only if the interface is marked up and power comes back. A failed enable still
// returns true and leaves the interface uninitialised.
bool
ne2000_resume(device_t self)
{
	struct ne2000_softc *nsc = (struct ne2000_softc *)device_private(self);
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	const int s = splnet();
	if ((dsc->ec.ec_if.if_flags & IFF_UP) && dp8390_enable(dsc) == 0)
		dp8390_init(dsc);
	splx(s);
	return true;
}

// Remote-DMA memory is not tested: the detection wrote and read it.
int
ne2000_test_mem(struct dp8390_softc *)
{
	return 0;
}

void
ne2000_read_hdr(struct dp8390_softc *sc, int buf, struct dp8390_ring *hdr)
{
	// This cast, also used by the other hooks, needs sc_dp8390 to be the first member of
	// ne2000_softc.
	struct ne2000_softc *nsc = (struct ne2000_softc *)sc;
	uint8_t b[4];
	ne2000_readmem(sc->nic_tag, sc->nic_handle, nsc->asic_tag, nsc->asic_handle, buf, b,
	    sizeof(b), nsc->use_word);
	hdr->rsr = b[0];
	hdr->next_packet = b[1];
	// The count is stored low byte first: 0x40 then 0x01 gives 0x0140, or 320.
	hdr->count = (uint16_t)(b[2] | b[3] << 8);
}

// Copies from the receive ring, going on at ring_start when the range passes buf_end, and returns
// the card address after the last byte. With 100 bytes left before the end, a copy of 300 takes
// 100, then 200, and returns ring_start + 200.
int
ne2000_ring_copy(struct dp8390_softc *sc, int src, void *dstv, u_short amount)
{
	struct ne2000_softc *nsc = (struct ne2000_softc *)sc;
	uint8_t *dst = (uint8_t *)dstv;
	// An odd count moves one byte more: it lands in a scratch buffer.
	uint8_t tail[2];
	auto copy = [&](int from, uint8_t *to, u_short n) {
		const u_short even = (u_short)(n & ~1u);
		if (even != 0)
			ne2000_readmem(sc->nic_tag, sc->nic_handle, nsc->asic_tag, nsc->asic_handle,
			    from, to, even, nsc->use_word);
		// For n = 5, four bytes go straight to the destination and the fifth comes by way of tail,
		// so to[5] is left untouched. The caller's buffer needs no spare byte.
		if (n & 1) {
			ne2000_readmem(sc->nic_tag, sc->nic_handle, nsc->asic_tag, nsc->asic_handle,
			    from + even, tail, 1, nsc->use_word);
			to[even] = tail[0];
		}
	};
	if (src + amount > sc->buf_end) {
		const u_short tmp = (u_short)(sc->buf_end - src);
		copy(src, dst, tmp);
		amount = (u_short)(amount - tmp);
		dst += tmp;
		src = sc->ring_start;
	}
	copy(src, dst, amount);
	return src + amount;
}

// Copies a frame to card memory at buf, zero-padded to 60 bytes, and returns the padded length.
// The chain is only read, not freed.
int
ne2000_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf)
{
	struct ne2000_softc *nsc = (struct ne2000_softc *)sc;
	bus_space_tag_t nict = sc->nic_tag, asict = nsc->asic_tag;
	bus_space_handle_t nich = sc->nic_handle, asich = nsc->asic_handle;
	const int total = m->m_pkthdr.len;
	const int dmalen = total < MIN_FRAME ? MIN_FRAME : total;
	// Negative for frames over 60 bytes, in which case the padding loops don't run.
	const int pad = MIN_FRAME - total;

	nic_cmd(nict, nich, CMD_START);
	nic_w(nict, nich, ED_P0_ISR, ED_ISR_RDC);
	remote_setup(nict, nich, buf, (size_t)dmalen, CMD_WRITE);
	if (nsc->use_word) {
		bool have = false;
		uint8_t left = 0;
		for (; m != nullptr; m = m->m_next) {
			int len = m->m_len;
			KASSERTMSG(len >= 0, "ne2000_write_mbuf: negative len");
			const uint8_t *p = mtod(m, const uint8_t *);
			if (len == 0)
				continue;
			// Words are put together a byte at a time, so an mbuf at an
			// odd address needs nothing of its own: only a byte held over
			// from the one before goes first.
			if (have) {
				bus_space_write_2(asict, asich, NE2000_ASIC_DATA,
				    (uint16_t)(left | p[0] << 8));
				have = false;
				p++;
				len--;
			}
			for (; len > 1; len -= 2, p += 2)
				bus_space_write_2(asict, asich, NE2000_ASIC_DATA,
				    (uint16_t)(p[0] | p[1] << 8));
			if (len == 1) {
				if (have) {
					bus_space_write_2(asict, asich, NE2000_ASIC_DATA,
					    (uint16_t)(left | p[0] << 8));
					have = false;
				} else {
					// The odd byte waits for the next mbuf that has data. Mbufs of 3 and 5 bytes
					// go out as four words, the second pairing the last byte of one with the first
					// of the other.
					left = p[0];
					have = true;
				}
			}
		}
		if (have)
			bus_space_write_2(asict, asich, NE2000_ASIC_DATA, left);
		// With an odd total the zero high byte above is already the first pad byte, so rounding
		// down is right: 43 bytes make 22 words, and 17 / 2 = 8 more reach 60 bytes.
		for (int i = 0; i < pad / 2; i++)
			bus_space_write_2(asict, asich, NE2000_ASIC_DATA, 0);
	} else {
		for (; m != nullptr; m = m->m_next) {
			const uint8_t *p = mtod(m, const uint8_t *);
			for (int i = 0; i < m->m_len; i++)
				bus_space_write_1(asict, asich, NE2000_ASIC_DATA, p[i]);
		}
		for (int i = 0; i < pad; i++)
			bus_space_write_1(asict, asich, NE2000_ASIC_DATA, 0);
	}
	if ((sc->flags & DP8390_NO_RDMA_WAIT) == 0) {
		int n;
		for (n = 100; n > 0; n--) {
			if (nic_r(nict, nich, ED_P0_ISR) & ED_ISR_RDC)
				break;
			(void)nic_r(nict, nich, ED_P0_RSAR1);
			(void)nic_r(nict, nich, ED_P0_RSAR0);
			delay(1);
		}
		// Breaking out leaves n at 1 or more, so zero means completion was not seen in 100 polls.
		// The core is then reset, yet the length is still returned as usual.
		if (n == 0) {
			log(LOG_WARNING, "%s: remote transmit DMA failed to complete\n",
			    device_xname(sc->dev));
			dp8390_reset(sc);
		}
	}
	return dmalen;
}
