// The RTL8188CU/RTL8192CU's rules that need no device.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_urtwnreg.h"
#include "dev/usb/if_urtwnvar.h"

namespace {

// The transmit power base tables: per chain, 3 groups of 28 indices.
const uint8_t rtl8192cu_txagc[2][3][URTWN_NTXPOW] = {
	{
		{0, 0, 0, 0, 12, 12, 12, 10, 8, 6, 4, 2, 14, 13, 12, 10, 8, 6, 4, 2, 14, 13, 12, 10,
		    8, 6, 4, 2},
		{},
		{0, 0, 0, 0, 4, 4, 4, 4, 4, 2, 2, 0},
	},
	{
		{},
		{},
		{0, 0, 0, 0, 4, 4, 4, 4, 4, 2, 2, 0},
	},
};

// This chip has one transmit chain, so the table lacks the chain index of the one above. Its empty
// rows are zeros: under regulatory mode 1 in urtwn_txpower, groups 1 and 2 add no offset here.
const uint8_t rtl8188ru_txagc[3][URTWN_NTXPOW] = {
	{0, 0, 0, 0, 8, 8, 8, 6, 6, 4, 4, 0, 8, 6, 6, 4, 4, 2, 2, 0, 8, 6, 6, 4, 4, 2, 2, 0},
	{},
	{},
};

} // namespace

int
urtwn_fw_header_len(const uint8_t *fw, size_t size)
{
	if (size < (size_t)URTWN_FW_HDRLEN)
		return 0;
	// The first two bytes form a little-endian word whose low four bits are dropped: c1 88 gives
	// 0x88c1 and then 0x88c, which matches. The size test has to come first, as an image shorter
	// than a header may lack these bytes.
	const uint16_t sig = (uint16_t)((fw[0] | fw[1] << 8) >> 4);
	return sig == 0x88c || sig == 0x92c ? URTWN_FW_HDRLEN : 0;
}

size_t
urtwn_fw_page_len(size_t size, int page)
{
	// An image of 10000 bytes gives 4096 for pages 0 and 1, 1808 for page 2 and 0 from page 3 on,
	// so a caller can load pages until it gets 0.
	const size_t off = (size_t)page * URTWN_FW_PAGE;
	if (off >= size)
		return 0;
	return size - off < (size_t)URTWN_FW_PAGE ? size - off : (size_t)URTWN_FW_PAGE;
}

void
urtwn_fw_cmd_build(uint8_t id, const uint8_t *msg, int len, int *fwcur,
    struct urtwn_fw_cmd *cmd)
{
	// The mailbox is used up by building the command, whether or not it is sent later. With *fwcur
	// at 3 the registers are 0x01dc and 0x008e, and the next command takes mailbox 0.
	const int mbox = *fwcur;
	*fwcur = (*fwcur + 1) % 4;
	if (len > 5)
		len = 5;
	memset(cmd, 0, sizeof(*cmd));
	memcpy(cmd->b + 1, msg, (size_t)len);
	cmd->b[0] = id;
	cmd->mbox = (uint16_t)(0x01d0 + 4 * mbox);
	cmd->ext_mbox = (uint16_t)(0x0088 + 2 * mbox);
	// The main mailbox holds four bytes. An id with up to three message bytes fits; with four or
	// five, the first two message bytes move to the extension mailbox and bit 7 of the id says so.
	cmd->ext = len >= 4;
	if (cmd->ext) {
		cmd->b[0] |= 0x80;
		cmd->len = 4;	// byte 0 and bytes 3-5
	} else {
		cmd->len = len + 1;
	}
}

int
urtwn_queue_pages(uint16_t fe66, struct urtwn_queues *q)
{
	const bool h = (fe66 & 0x000f) != 0, n = (fe66 & 0x00f0) != 0, l = (fe66 & 0x0f00) != 0;
	const int nq = h + n + l;
	if (nq == 0)
		return EIO;
	// The 17 pages are shared evenly and the high queue takes the remainder: three queues get 7
	// high, 5 normal and 5 low, while high plus one other gets 9 and 8.
	const int each = 17 / nq, rest = 17 % nq;
	q->hpages = (uint8_t)(h ? each + rest : 0);
	q->npages = (uint8_t)(n ? each : 0);
	q->lpages = (uint8_t)(l ? each : 0);
	q->rqpn = 0x80000000u | 231u << 16 | (uint32_t)q->lpages << 8 | q->hpages;
	switch (nq) {
	case 1:
		q->map = h ? 0xfff0 : n ? 0xaaa0 : 0x5550;
		break;
	case 2:
		// By now the page counts and rqpn are already stored but map is not, so after EIO the
		// caller must not use any of *q.
		if (!h)
			return EIO;
		q->map = n ? 0xfaf0 : 0xf5f0;
		break;
	default:
		q->map = 0xf5b0;
		break;
	}
	return 0;
}

void
urtwn_efuse_walk(uint8_t (*read1)(void *, int), void *arg, uint8_t rom[URTWN_ROM_SIZE])
{
	// Words that no efuse entry covers keep the value 0xff.
	memset(rom, 0xff, URTWN_ROM_SIZE);
	int addr = 0;
	while (addr < URTWN_EFUSE_SIZE) {
		const uint8_t hdr = read1(arg, addr++);
		if (hdr == 0xff)
			break;
		const int off = (hdr >> 4) * 8;
		const uint8_t mask = hdr & 0xf;
		// A clear mask bit means the word is present. Header 0x2c has offset 16 and mask 0xc, so
		// words 0 and 1 fill rom[16] to rom[19] and addr moves on by four. The highest offset is
		// 120 and the highest byte 127, so no header can write outside the ROM image. A later
		// entry for the same word replaces the earlier one.
		for (int i = 0; i < 4; i++) {
			if (mask & (1 << i))
				continue;	// the word is absent
			const uint8_t lo = addr < URTWN_EFUSE_SIZE ? read1(arg, addr) : 0xff;
			const uint8_t hi = addr + 1 < URTWN_EFUSE_SIZE ? read1(arg, addr + 1) : 0xff;
			addr += 2;
			rom[off + 2 * i] = lo;
			rom[off + 2 * i + 1] = hi;
		}
	}
}

void
urtwn_efuse_rom(const uint8_t *efuse, uint8_t rom[URTWN_ROM_SIZE])
{
	urtwn_efuse_walk([](void *a, int addr) { return ((const uint8_t *)a)[addr]; },
	    const_cast<uint8_t *>(efuse), rom);
}

int
urtwn_chan_group(unsigned n)
{
	return n <= 3 ? 0 : n <= 9 ? 1 : 2;
}

void
urtwn_txpower(const uint8_t rom[URTWN_ROM_SIZE], int chain, int group, int ntxchains,
    bool rtl8188ru, uint8_t power[URTWN_NTXPOW])
{
	const uint8_t *base = rtl8188ru ? rtl8188ru_txagc[0] : rtl8192cu_txagc[chain][0];
	auto row = [&](int g) { return base + g * URTWN_NTXPOW; };
	const int regulatory = rom[URTWN_ROM_RF_OPT1] & 7;
	// Each limit or difference byte in the ROM holds one nibble per chain, chain 0 in the low one,
	// so chain 1 shifts by 4.
	const int s = 4 * chain;
	int p[URTWN_NTXPOW] = {};
	if (regulatory == 0)
		for (int i = 0; i < 4; i++)
			p[i] = row(0)[i];
	for (int i = 4; i < URTWN_NTXPOW; i++) {
		switch (regulatory) {
		// The table offset is capped by the ROM's limit for this group and chain: an offset of 12
		// with a limit of 9 becomes 9.
		case 3: {
			const int max = (rom[URTWN_ROM_HT20_MAX + group] >> s) & 0xf;
			p[i] = row(0)[i] < max ? row(0)[i] : max;
			break;
		}
		case 1:
			p[i] = row(group)[i];
			break;
		case 2:
			break;
		default:
			p[i] = row(0)[i];
			break;
		}
	}
	for (int i = 0; i < 4; i++)
		p[i] += rom[URTWN_ROM_CCK_POWER + 3 * chain + group];
	int htpow = rom[URTWN_ROM_HT40_POWER + 3 * chain + group];
	// The two-chain reduction is clamped at zero before the OFDM and HT20 differences are added,
	// so those still count in full.
	if (ntxchains > 1) {
		htpow -= (rom[URTWN_ROM_HT40_2S_DIFF + group] >> s) & 0xf;
		if (htpow < 0)
			htpow = 0;
	}
	for (int i = 4; i < 12; i++)
		p[i] += htpow + ((rom[URTWN_ROM_OFDM_DIFF + group] >> s) & 0xf);
	for (int i = 12; i < URTWN_NTXPOW; i++)
		p[i] += htpow + ((rom[URTWN_ROM_HT20_DIFF + group] >> s) & 0xf);
	for (int i = 0; i < URTWN_NTXPOW; i++)
		power[i] = (uint8_t)(p[i] > URTWN_MAX_TXPOW ? URTWN_MAX_TXPOW : p[i]);
}

uint8_t
urtwn_chip_flags(uint32_t syscfg, uint32_t type_id)
{
	uint8_t chip = 0;
	if (syscfg & (1u << 27)) {
		chip |= URTWN_CHIP_92C;
		if (((type_id >> 22) & 3) == 1)
			chip |= URTWN_CHIP_92C_1T2R;
	}
	if (syscfg & (1u << 19)) {
		chip |= URTWN_CHIP_UMC;
		if (((syscfg >> 12) & 0xf) == 0)
			chip |= URTWN_CHIP_UMC_A_CUT;
	}
	return chip;
}

const char *
urtwn_chip_name(uint8_t chip, uint8_t board_type)
{
	if (chip & URTWN_CHIP_92C)
		return "8192CU";
	return board_type == 1 ? "8188RU" : board_type == 2 ? "8188CE-VAU" : "8188CUS";
}

void
urtwn_ac2idx(int ntx, int ac2idx[4])
{
	// Three pipes give BE and BK pipe 2, VI pipe 1 and VO pipe 0; two give 1, 1, 0, 0; one gives 0
	// throughout. ntx must be at least 1, or BE and BK would get index -1.
	ac2idx[WME_AC_BE] = ntx - 1;
	ac2idx[WME_AC_BK] = ntx - 1;
	ac2idx[WME_AC_VI] = ntx == 3 ? 1 : 0;
	ac2idx[WME_AC_VO] = 0;
}

int
urtwn_tid_ac(int tid)
{
	return tid == 0 ? WME_AC_BE : tid <= 2 ? WME_AC_BK : tid <= 5 ? WME_AC_VI : WME_AC_VO;
}

namespace {

bool
urtwn_is_qos_data(const struct ieee80211_frame *wh)
{
	return (wh->i_fc[0] & (IEEE80211_FC0_TYPE_MASK | IEEE80211_FC0_SUBTYPE_QOS)) ==
	    (IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_QOS);
}

} // namespace

int
urtwn_frame_tid(const struct ieee80211_frame *wh)
{
	if (!urtwn_is_qos_data(wh))
		return 0;
	// The QoS field follows the 24-byte header (no fourth address here).
	return ((const uint8_t *)wh)[24] & 0xf;
}

int
urtwn_tx_desc(uint8_t *desc, const uint8_t *hdr, int len, bool is11b, int prot)
{
	const struct ieee80211_frame *wh = (const struct ieee80211_frame *)hdr;
	// When descriptor and frame would together fill a multiple of 64 bytes, the descriptor grows
	// by 8. A 96-byte frame makes 128, so it goes out as 136 with bit 26 of w[1] set.
	const bool pad = (len + URTWN_TXDESC_LEN) % 64 == 0;
	const int dlen = pad ? URTWN_TXDESC_LEN + 8 : URTWN_TXDESC_LEN;
	uint32_t w[8] = {};
	const bool group = IEEE80211_IS_MULTICAST(wh->i_addr1);
	const uint8_t type = wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK;
	const bool qos = urtwn_is_qos_data(wh);
	w[0] = (uint32_t)(len & 0xffff) | 0x8c200000u;
	if (group)
		w[0] |= 1u << 24;
	if (!group && type == IEEE80211_FC0_TYPE_DATA) {
		w[1] = (uint32_t)(urtwn_frame_tid(wh) & 0x1f) << 8 | (is11b ? 6u : 4u) << 16 | 1u << 6;
		w[4] = 1u << 3;
		if (qos)
			w[4] |= 1u << 6;
		if (prot == 1)
			w[4] |= 0x2800;
		else if (prot == 2)
			w[4] |= 0x3000;
		w[5] = 0x0001ff0b;
	} else {
		w[1] = type == IEEE80211_FC0_TYPE_MGT ? 0x00061200u : 0x00060004u;
		w[4] = 1u << 8;
	}
	if (pad)
		w[1] |= 1u << 26;
	// The low four bits of the sequence field are the fragment number and are dropped: 0x1230 puts
	// 0x123 in the upper half of w[3].
	const uint16_t seq = (uint16_t)(wh->i_seq[0] | wh->i_seq[1] << 8);
	w[3] = (uint32_t)(seq >> 4) << 16;
	if (!qos) {
		w[3] |= 1u << 15;
		w[4] |= 1u << 7;
	}
	memset(desc, 0, (size_t)dlen);
	for (int i = 0; i < 8; i++)
		for (int b = 0; b < 4; b++)
			desc[4 * i + b] = (uint8_t)(w[i] >> (8 * b));
	// The checksum covers the first 32 bytes, not the padding. Its own field at bytes 28-29 must
	// still be zero here, which w[7] ensures; once it is stored, the sixteen words XOR to zero.
	uint16_t sum = 0;
	for (int i = 0; i < 16; i++)
		sum ^= (uint16_t)(desc[2 * i] | desc[2 * i + 1] << 8);
	desc[28] = (uint8_t)sum;
	desc[29] = (uint8_t)(sum >> 8);
	return dlen;
}

int
urtwn_rx_split(const uint8_t *buf, int len, struct urtwn_rx_walk *out, int max)
{
	if (len < URTWN_RXDESC_LEN)
		return 0;
	int npkts = buf[10];
	int n = 0, off = 0;
	while (npkts-- > 0 && len - off >= URTWN_RXDESC_LEN && n < max) {
		const uint8_t *d = buf + off;
		const uint32_t w0 = (uint32_t)(d[0] | d[1] << 8 | d[2] << 16) | (uint32_t)d[3] << 24;
		const int pktlen = (int)(w0 & 0x3fff);
		if (pktlen == 0)
			break;
		const int infosz = (int)((w0 >> 16) & 0xf) * 8;
		const int total = URTWN_RXDESC_LEN + infosz + pktlen;
		if (total > len - off)
			break;
		out[n++] = {off, infosz, pktlen};
		// Frames start on 128-byte boundaries: 24 + 32 + 100 = 156 bytes advance off by 256. This
		// may pass len, in which case the loop's remaining-length test ends the walk.
		off += (total + 127) & ~127;
	}
	return n;
}

int
urtwn_rx_rssi(const uint8_t *phy, int rate, bool cck_hipwr)
{
	if (rate <= 3) {
		static const int cckoff[4] = {16, -12, -26, -46};
		const uint8_t b = phy[5];	// descriptor offset 29
		int report, value;
		if (cck_hipwr) {
			report = (b >> 5) & 3;
			value = (b & 0x1f) * 2;
		} else {
			// Byte 0x4a, for example, has report 1 and value 10, giving -12 - 10 = -22 dBm.
			report = b >> 6;
			value = b & 0x3e;
		}
		return cckoff[report] - value;
	}
	const uint32_t w = (uint32_t)(phy[4] | phy[5] << 8 | phy[6] << 16) | (uint32_t)phy[7] << 24;
	return (int)((w >> 1) & 0x7f) - 110;
}

int
urtwn_rssi_percent(int rssi, bool cck)
{
	int p;
	if (rssi <= -100 || rssi >= 20)
		p = 0;
	else if (rssi >= 0)
		p = 100;
	else
		p = 100 + rssi;
	if (!cck)
		return p;
	// A CCK signal of -80 dBm starts as 20, becomes 26 and ends as 18. The lowest start, 0, ends
	// as 2, so the result cannot go negative.
	p += 6;
	if (p > 100)
		p = 100;
	if (p <= 14)
		p -= 4;
	else if (p <= 26)
		p -= 8;
	else if (p <= 34)
		p -= 6;
	else if (p <= 42)
		p -= 2;
	return p;
}

int
urtwn_avg_pwdb(int avg, int pwdb)
{
	if (avg == -1)
		return pwdb;
	// Integer division would hold a slowly rising average down, so a rise adds one: 50 with a new
	// 51 gives 1001 / 20 = 50, then 51.
	const int n = (19 * avg + pwdb) / 20;
	return pwdb > avg ? n + 1 : n;
}

uint8_t
urtwn_rx_rate(int rate, bool ht)
{
	static const uint8_t legacy[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	if (!ht && rate >= 0 && rate < 12)
		return legacy[rate];
	if (ht && rate >= 12)
		return (uint8_t)(0x80 | (rate - 12));
	return 0;
}

void
urtwn_rate_masks(const uint8_t *rates, int n, uint32_t *all, uint32_t *basic, int *maxrate,
    int *maxbasic)
{
	static const uint8_t map[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	*all = *basic = 0;
	*maxrate = *maxbasic = 0;
	for (int i = 0; i < n; i++) {
		// Bit 7 marks a basic rate and is removed before the lookup: 0x82 is rate 2, index 0, and
		// sets bit 0 in both masks. Rates outside the map are skipped.
		const uint8_t r = rates[i] & 0x7f;
		int j = 0;
		while (j < 12 && map[j] != r)
			j++;
		if (j == 12)
			continue;
		*all |= 1u << j;
		if (j > *maxrate)
			*maxrate = j;
		if (rates[i] & 0x80) {
			*basic |= 1u << j;
			if (j > *maxbasic)
				*maxbasic = j;
		}
	}
}

bool
urtwn_thermal_recalib(int t, int *lctemp)
{
	if (t == 0)
		return false;
	if (*lctemp == 0) {
		*lctemp = t;
		return false;
	}
	// The reference moves only when a recalibration is reported, so slow drift adds up: from 20, a
	// reading of 21 is ignored and a following 22 reports true.
	const int d = t > *lctemp ? t - *lctemp : *lctemp - t;
	if (d <= 1)
		return false;
	*lctemp = t;
	return true;
}

int
urtwn_cmdq_put(struct urtwn_host_cmd_ring *ring, void (*cb)(struct urtwn_softc *, void *),
    const void *arg, int len)
{
	// A full queue refuses the entry instead of overwriting an unrun one.
	if (ring->queued >= URTWN_HOST_CMD_RING_COUNT) {
		ring->refused++;
		return -1;
	}
	struct urtwn_host_cmd *c = &ring->cmd[ring->cur];
	c->cb = cb;
	if (len > (int)sizeof(c->data))
		len = (int)sizeof(c->data);
	if (len > 0)
		memcpy(c->data, arg, (size_t)len);
	ring->cur = (ring->cur + 1) % URTWN_HOST_CMD_RING_COUNT;
	// Only the entry that finds the ring empty asks for the task to be scheduled; later ones rely
	// on that run to drain them.
	return ring->queued++ == 0 ? 1 : 0;
}

struct urtwn_host_cmd *
urtwn_cmdq_next(struct urtwn_host_cmd_ring *ring)
{
	// By the count, not by the indices: a full ring has them equal.
	return ring->queued > 0 ? &ring->cmd[ring->next] : nullptr;
}

void
urtwn_cmdq_done(struct urtwn_host_cmd_ring *ring)
{
	// Retire an entry only after its callback has finished with c->data: from here on
	// urtwn_cmdq_put may reuse the slot. The ring must not be empty.
	ring->queued--;
	ring->next = (ring->next + 1) % URTWN_HOST_CMD_RING_COUNT;
}
