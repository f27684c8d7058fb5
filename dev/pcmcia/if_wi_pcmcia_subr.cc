// The wi PC Card attachment's configuration check and firmware download:
// see if_wi_pcmcia.h.
//
// An image: a text header (three space-ended words, the code blocks'
// count, one separator, the plug records' byte count, up to and
// including the first 0x1A), code blocks (4-byte card address, 2-byte
// length, data) and 12-byte plug records (id, card address, length).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_wi_pcmcia.h"

namespace {

constexpr uint32_t WI_AUX_ADDR_MASK = 0x7FFFFF;
constexpr int WI_AUX_OPEN_TRIES = 10;
constexpr int WI_EEPROM_POLLS = 100000;
constexpr uint16_t WI_PLUG_PAGE = 0x0062;
constexpr size_t WI_PLUG_MAX = 256;

uint16_t
rd(struct wi_softc *sc, uint16_t off)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, off);
}

void
wr(struct wi_softc *sc, uint16_t off, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, off, v);
}

void
tick(void)
{
	(void)kpause("wiinit", false, 1, nullptr);
}

// n words from p to the card at a 23-bit address.
void
aux_write(struct wi_softc *sc, uint32_t addr, const uint8_t *p, size_t nwords)
{
	addr &= WI_AUX_ADDR_MASK;
	wr(sc, WI_AUX_PAGE, (uint16_t)(addr >> 7));
	wr(sc, WI_AUX_OFFSET, (uint16_t)(addr & 0x7F));
	for (size_t i = 0; i < nwords; i++)
		wr(sc, WI_AUX_DATA, le16dec(p + 2 * i));
}

// A decimal number at *pos, bounded by len.
bool
decimal(const uint8_t *img, size_t len, size_t *pos, size_t *val)
{
	size_t v = 0, start = *pos;
	while (*pos < len && img[*pos] >= '0' && img[*pos] <= '9') {
		v = v * 10 + (size_t)(img[*pos] - '0');
		if (v > len)
			return false;
		(*pos)++;
	}
	*val = v;
	return *pos > start;
}

// The plug-data record of id: its data and how many bytes of it there
// are, or null.
const uint8_t *
find_plug(const uint8_t *plug, size_t plen, uint32_t id, size_t *avail)
{
	size_t p = 0;
	while (p + 4 <= plen) {
		const uint16_t rlen = le16dec(plug + p), rid = le16dec(plug + p + 2);
		if (rid == 0)
			break;
		const size_t data = rlen > 0 ? (size_t)(rlen - 1) * 2 : 0;
		if (rid == id) {
			*avail = MIN(data, plen - (p + 4));
			return plug + p + 4;
		}
		p += 2 + (size_t)rlen * 2;
	}
	return nullptr;
}

} // namespace

void
wi_pcmcia_set_hcr(struct wi_softc *sc, uint16_t mode)
{
	wr(sc, WI_PCMCIA_COR, WI_COR_RESET);
	tick();
	const uint16_t hcr = rd(sc, WI_PCMCIA_HCR);
	wr(sc, WI_PCMCIA_HCR, (uint16_t)((mode & ~WI_HCR_KEEP) | (hcr & WI_HCR_KEEP)));
	tick();
	wr(sc, WI_PCMCIA_COR, WI_COR_IOMODE);
	tick();
}

int
wi_pcmcia_write_firm(struct wi_softc *sc, const uint8_t *img, size_t len, const uint8_t *plug,
    size_t plen)
{
	size_t pos = 0, nblocks = 0, plugbytes = 0;
	for (int words = 0; words < 3; words++) {
		while (pos < len && img[pos] != ' ')
			pos++;
		if (pos++ >= len)
			return EINVAL;
	}
	if (!decimal(img, len, &pos, &nblocks) || ++pos > len ||
	    !decimal(img, len, &pos, &plugbytes))
		return EINVAL;
	while (pos < len && img[pos] != 0x1A)
		pos++;
	if (pos++ >= len)
		return EINVAL;

	for (size_t b = 0; b < nblocks; b++) {
		if (pos + 6 > len)
			return EINVAL;
		const uint32_t addr = le32dec(img + pos);
		const size_t blen = le16dec(img + pos + 4);
		pos += 6;
		if (pos + blen > len)
			return EINVAL;
		aux_write(sc, addr, img + pos, blen / 2);
		pos += blen;
	}
	if (plug == nullptr || plen == 0)
		return 0;
	for (size_t r = 0; r + 12 <= plugbytes; r += 12) {
		if (pos + r + 12 > len)
			return EINVAL;
		const uint8_t *rec = img + pos + r;
		const uint32_t id = le32dec(rec), addr = le32dec(rec + 4), rlen = le32dec(rec + 8);
		size_t avail = 0;
		const uint8_t *data = find_plug(plug, plen, id, &avail);
		if (data == nullptr)
			continue;
		aux_write(sc, addr, data, MIN((size_t)rlen, avail) / 2);
	}
	return 0;
}

int
wi_pcmcia_load_firm(struct wi_softc *sc, const uint8_t *pri, size_t prilen, const uint8_t *sec,
    size_t seclen)
{
	uint8_t ebuf[WI_PLUG_MAX];
	int i;

	wi_pcmcia_set_hcr(sc, WI_HCR_HOLD);
	if (pri == nullptr || prilen == 0 || wi_pcmcia_write_firm(sc, pri, prilen, nullptr, 0) != 0)
		goto fail;
	wi_pcmcia_set_hcr(sc, WI_HCR_RUN);
	for (i = 0; i < WI_AUX_OPEN_TRIES; i++) {
		tick();
		if (rd(sc, WI_CONTROL) == WI_AUX_ENABLED)
			break;
		wr(sc, WI_PARAM0, WI_AUX_KEY0);
		wr(sc, WI_PARAM1, WI_AUX_KEY1);
		wr(sc, WI_PARAM2, WI_AUX_KEY2);
		wr(sc, WI_CONTROL, WI_AUX_ENABLE);
	}
	if (i == WI_AUX_OPEN_TRIES)
		goto fail;

	wr(sc, WI_PARAM0, 0);
	wr(sc, WI_PARAM1, 0);
	wr(sc, WI_PARAM2, 0);
	wr(sc, WI_COMMAND, WI_CMD_READEE);
	for (i = 0; i < WI_EEPROM_POLLS; i++) {
		if (rd(sc, WI_EVENT_STAT) & WI_EV_CMD)
			break;
		delay(1);
	}
	wr(sc, WI_EVENT_ACK, WI_EV_CMD);
	wr(sc, WI_AUX_PAGE, WI_PLUG_PAGE);
	wr(sc, WI_AUX_OFFSET, 0);
	for (size_t w = 0; w < sizeof ebuf / 2; w++)
		le16enc(ebuf + 2 * w, rd(sc, WI_AUX_DATA));
	{
		// The length word counts the plug data after the first four
		// bytes; more than the buffer holds is a bad EEPROM.
		const size_t plen = le16dec(ebuf);
		if (plen > WI_PLUG_MAX || sec == nullptr || seclen == 0 ||
		    wi_pcmcia_write_firm(sc, sec, seclen, ebuf + 4, MIN(plen, WI_PLUG_MAX - 4)) != 0)
			goto fail;
	}
	delay(1000);
	return 0;
fail:
	printf("%s: couldn't load firmware\n", device_xname(sc->sc_dev));
	return EIO;
}

int
wi_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace != 1 ||
	    cfe->iospace[0].length < WI_PCMCIA_IOSIZE)
		return EINVAL;
	cfe->num_memspace = 0;
	return 0;
}

bool
wi_pcmcia_symbol_cf(int32_t vendor, int32_t product, uint16_t cor)
{
	if (vendor == 0x026C && product == 0x0001)
		return true;
	return vendor == 0x0089 && product == 0x0001 && cor == WI_COR_IOMODE;
}
