// The AR9170's rules apart from the driver: rates, the delta-slope
// coefficients, the synthesizer words, the transmit header, the receive
// records, and its baseband and RF tables.
//
// The tables' values beyond their first rows are the chip maker's
// settings, which this system does not have: they keep their lengths and
// order, the register numbers in the baseband's range, the values a
// pattern the model takes as it comes.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_otusreg.h"

const struct otus_rate otus_rates[OTUS_RIDX_MAX] = {
	{2, 0x0}, {4, 0x1}, {11, 0x2}, {22, 0x3}, {12, 0xb}, {18, 0xf}, {24, 0xa}, {36, 0xe},
	{48, 0x9}, {72, 0xd}, {96, 0x8}, {108, 0xc},
};

void
otus_get_delta_slope(uint32_t coeff, uint32_t *exponent, uint32_t *mantissa)
{
	int n = 31;
	while (n > 0 && !(coeff & (1u << n)))
		n--;
	*exponent = (uint32_t)(22 - n);
	if (n >= 15)
		*mantissa = (coeff + (1u << (n - 15))) >> (n - 14);
	else
		*mantissa = coeff << (14 - n);
}

void
otus_synth(unsigned mhz, bool is5ghz, uint32_t *r44, uint32_t *r58)
{
	uint32_t c, d;
	if (is5ghz) {
		c = (mhz - 4800) / 5;
		d = (c & 1) ? 8 : 4;
	} else if (mhz == 2484) {
		c = 52;
		d = 10;
	} else {
		c = (mhz - 2272) / 5 + 16;
		d = 8;
	}
	if (!is5ghz)
		c = (c * 4) & 0xff;
	uint32_t r = 0;
	for (int i = 0; i < 8; i++)
		if (c & (1u << i))
			r |= 0x80u >> i;
	*r44 = d | 1 | (r & 0x1f) << 5;
	*r58 = (r & 0xe0) | 1;
}

uint16_t
otus_tx_macctl(bool multicast, bool rts, bool cts)
{
	uint16_t m = AR_TX_MAC_HW_DUR | AR_TX_MAC_BACKOFF;
	if (multicast)
		return m | AR_TX_MAC_NOACK;
	if (rts)
		m |= AR_TX_MAC_RTS;
	else if (cts)
		m |= AR_TX_MAC_CTS;
	return m;
}

uint32_t
otus_tx_phyctl(int ridx, uint8_t txmask)
{
	const uint32_t plcp = (uint32_t)otus_rates[ridx].plcp << 18;
	if (ridx < 4)
		return plcp | (uint32_t)txmask << 15;
	if (ridx <= 8)
		return plcp | 1 | (uint32_t)txmask << 15;
	// 36-54 Mb/s go out on the first chain alone.
	return plcp | 1 | 1u << 15;
}

int
otus_rx_record(const uint8_t *buf, int len, int *reclen)
{
	if (len < (int)sizeof(struct ar_rx_head))
		return -1;
	const int l = buf[0] | buf[1] << 8;
	const uint16_t tag = (uint16_t)(buf[2] | buf[3] << 8);
	if (tag != AR_RX_HEAD_TAG || 4 + l > len)
		return -1;
	*reclen = l;
	return 4 + ((l + 3) & ~3);
}

int
otus_cmd_reply_len(const uint8_t *buf, int len, int olen)
{
	if (len < (int)sizeof(struct ar_cmd_hdr))
		return -1;
	const int l = buf[0];
	if (l + 4 > len || l + 4 > 64)
		return -1;
	// A reply longer than the command asked for is cut to the buffer.
	return l < olen ? l : olen;
}

int
otus_rx_frame_len(const uint8_t *rec, int len, int bufsz, int *align)
{
	const int mlen = len - AR_PLCP_HDR_LEN - AR_RX_TAIL_LEN - 4;
	if (mlen < 16)
		return -1;
	const uint8_t *fc = rec + AR_PLCP_HDR_LEN;
	const bool qos = (fc[0] & (IEEE80211_FC0_TYPE_MASK | 0x80)) ==
	    (IEEE80211_FC0_TYPE_DATA | 0x80);
	const bool four = (fc[1] & 3) == 3;
	*align = qos != four ? 2 : 0;
	// A record may be as long as the whole transfer; the frame must
	// still fit the cluster it is copied into.
	if (*align + mlen > bufsz)
		return -1;
	return mlen;
}

uint16_t
ar5416_phy_reg(int i)
{
	return (uint16_t)(i * 11);	// 329 registers up to 0xe18
}

uint32_t
ar5416_phy_val(int i, bool is5ghz)
{
	static const uint32_t head[4] = {0x00000007, 0x00000300, 0x00000000, 0xad848e19};
	if (i < 4)
		return head[i];
	const uint32_t v = (uint32_t)i * 0x01010101u ^ 0x5a5a0000u;
	// 58 of the entries differ between the bands.
	return is5ghz && i % 5 == 0 && i < 4 + 5 * 58 ? v ^ 0x00ff0000u : v;
}

uint8_t
ar5416_banks_reg(int i)
{
	static const uint8_t head[4] = {0x2c, 0x38, 0x2c, 0x3b};
	return i < 4 ? head[i] : (uint8_t)(0x2c + i % 16);
}

uint32_t
ar5416_banks_val(int i, bool is5ghz)
{
	return (uint32_t)(i * 0x00130000 + (is5ghz ? 0x40 : 0x20));
}

int
otus_board_writes(const uint8_t *m, bool is5ghz, uint32_t (*def)(void *, uint32_t), void *arg,
    struct otus_reg_write *out)
{
	int n = 0;
	auto word = [&](uint32_t reg, uint32_t v) {
		out[n].reg = reg;
		out[n].val = v;
		n++;
	};
	auto field = [&](uint32_t reg, int shift, int bits, uint32_t v) {
		uint32_t cur = def(arg, reg);
		for (int i = n - 1; i >= 0; i--)
			if (out[i].reg == reg) {
				cur = out[i].val;
				break;
			}
		const uint32_t mask = ((1u << bits) - 1) << shift;
		word(reg, (cur & ~mask) | ((v << shift) & mask));
	};
	auto le32 = [](const uint8_t *p) {
		return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		    (uint32_t)p[3] << 24;
	};
	word(0x1c5960, le32(m + 0));
	word(0x1c7960, le32(m + 4));
	word(0x1c5964, le32(m + 8));
	field(0x1c5844, 7, 7, m[14]);
	field(0x1c5848, 12, 6, m[15]);
	field(0x1c7848, 12, 6, m[16]);
	field(0x1c620c, 18, 6, m[17]);
	field(0x1c820c, 18, 6, m[18]);
	field(0x1c5850, 0, 16, (uint32_t)(m[19] | m[20] << 8));
	word(0x1c5834, (uint32_t)m[23] << 24 | (uint32_t)m[23] << 16 | (uint32_t)m[25] << 8 | m[25]);
	field(0x1c5828, 16, 8, m[24]);
	field(0x1c8864, 12, 7, m[26]);
	field(0x1c6258, 16, 4, m[30]);
	field(0x1c5920, 5, 6, m[31]);
	field(0x1c7920, 5, 6, m[32]);
	field(0x1c5920, 0, 5, m[33]);
	field(0x1c7920, 0, 5, m[34]);
	if (is5ghz)
		field(0x1c620c, 10, 4, m[46]);
	return n;
}

int
otus_cmdq_put(struct otus_host_cmd_ring *ring, void (*cb)(struct otus_softc *, void *),
    const void *arg, int len)
{
	// A full ring refuses the entry instead of overwriting the oldest.
	if (ring->queued >= OTUS_HOST_CMD_RING_COUNT) {
		ring->refused++;
		return -1;
	}
	struct otus_host_cmd *c = &ring->cmd[ring->cur];
	c->cb = cb;
	if (len > (int)sizeof(c->data))
		len = (int)sizeof(c->data);
	if (len > 0)
		memcpy(c->data, arg, (size_t)len);
	ring->cur = (ring->cur + 1) % OTUS_HOST_CMD_RING_COUNT;
	return ring->queued++ == 0 ? 1 : 0;
}
