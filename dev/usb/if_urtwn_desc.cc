// The RTL8188CU/RTL8192CU's rules that need no device.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_urtwnreg.h"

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
	const uint16_t sig = (uint16_t)((fw[0] | fw[1] << 8) >> 4);
	return sig == 0x88c || sig == 0x92c ? URTWN_FW_HDRLEN : 0;
}

size_t
urtwn_fw_page_len(size_t size, int page)
{
	const size_t off = (size_t)page * URTWN_FW_PAGE;
	if (off >= size)
		return 0;
	return size - off < (size_t)URTWN_FW_PAGE ? size - off : (size_t)URTWN_FW_PAGE;
}

void
urtwn_fw_cmd_build(uint8_t id, const uint8_t *msg, int len, int *fwcur,
    struct urtwn_fw_cmd *cmd)
{
	const int mbox = *fwcur;
	*fwcur = (*fwcur + 1) % 4;
	if (len > 5)
		len = 5;
	memset(cmd, 0, sizeof(*cmd));
	memcpy(cmd->b + 1, msg, (size_t)len);
	cmd->b[0] = id;
	cmd->mbox = (uint16_t)(0x01d0 + 4 * mbox);
	cmd->ext_mbox = (uint16_t)(0x0088 + 2 * mbox);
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
urtwn_efuse_rom(const uint8_t *efuse, uint8_t rom[URTWN_ROM_SIZE])
{
	memset(rom, 0xff, URTWN_ROM_SIZE);
	int addr = 0;
	while (addr < URTWN_EFUSE_SIZE) {
		const uint8_t hdr = efuse[addr++];
		if (hdr == 0xff)
			break;
		const int off = (hdr >> 4) * 8;
		const uint8_t mask = hdr & 0xf;
		for (int i = 0; i < 4; i++) {
			if (mask & (1 << i))
				continue;	// the word is absent
			const uint8_t lo = addr < URTWN_EFUSE_SIZE ? efuse[addr] : 0xff;
			const uint8_t hi = addr + 1 < URTWN_EFUSE_SIZE ? efuse[addr + 1] : 0xff;
			addr += 2;
			rom[off + 2 * i] = lo;
			rom[off + 2 * i + 1] = hi;
		}
	}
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
	const int s = 4 * chain;
	int p[URTWN_NTXPOW] = {};
	if (regulatory == 0)
		for (int i = 0; i < 4; i++)
			p[i] = row(0)[i];
	for (int i = 4; i < URTWN_NTXPOW; i++) {
		switch (regulatory) {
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
