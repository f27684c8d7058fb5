// The PrismGT's rules apart from the driver: the message checksum, the
// firmware blocks' escapes, the boot records, the chip's memory pages,
// the EEPROM options and the rate codes.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_upgtvar.h"

namespace {

// Byte buffers and integers go in, and checksums, escaped firmware, memory layouts, calibration
// tables and rates come out. The functions keep no state between calls; results go back by return
// value or into memory the caller owns. Multi-byte fields are put together a byte at a time as
// little-endian, so neither alignment nor host byte order matters. The start and end that
// upgt_fw_parse finds are what upgt_mem_init needs to lay out the chip's pages.
uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// The channel of a 2 GHz frequency; 0 for none.
unsigned
freq_chan(unsigned mhz)
{
	if (mhz == 2484)
		return 14;
	// The channels lie 5 MHz apart, so 2437 gives 30 / 5 = 6; channel 14 is off this grid and is
	// handled above.
	if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0)
		return (mhz - 2407) / 5;
	return 0;
}

} // namespace

uint32_t
upgt_chksum_le(const uint8_t *buf, size_t size)
{
	uint32_t c = 0;
	for (size_t i = 0; i < size; i += 4) {
		// A last word of fewer than four bytes is padded with zeros, so the loop never reads past
		// size.
		uint8_t w[4] = {0, 0, 0, 0};
		for (size_t k = 0; k < 4 && i + k < size; k++)
			w[k] = buf[i + k];
		c ^= le32(w);
		c = (c << 3) ^ (c >> 5);
	}
	return c;
}

int
upgt_fw_block(const uint8_t *in, size_t avail, uint8_t *out, size_t *used)
{
	size_t i = 0;
	int n = 0;
	// An escape begun at n = 511 still writes both its bytes, so n can end at 513; out needs that
	// one spare byte.
	while (i < (size_t)UPGT_FW_BLOCK && i < avail && n < UPGT_FW_BLOCK) {
		const uint8_t b = in[i++];
		if (b == 0x7d || b == 0x7e) {
			out[n++] = 0x7d;
			out[n++] = b == 0x7d ? 0x5d : 0x5e;
		} else {
			out[n++] = b;
		}
	}
	*used = i;
	return n;
}

const char *
upgt_fw_parse(const uint8_t *fw, size_t size, int *type, uint32_t *start, uint32_t *end)
{
	size_t off = 0;
	// The first run of non-zero words, then the run of zero words.
	while (off + 4 <= size && le32(fw + off) != 0)
		off += 4;
	while (off + 4 <= size && le32(fw + off) == 0)
		off += 4;
	if (off + 4 > size || off == 0)
		return "firmware Boot Record Area not found\n";
	bool have_start = false, have_end = false;
	*type = -1;
	for (;;) {
		// The empty string is a failure too, so a caller must test for nullptr and not for an
		// empty message.
		if (off + 8 > size)
			return "";
		const uint32_t rtype = le32(fw + off), words = le32(fw + off + 4);
		const size_t len = (size_t)words * 4;
		const uint8_t *data = fw + off + 8;
		if (rtype == UPGT_BRA_TYPE_END)
			break;
		// Subtracting is safe here because off + 8 <= size was checked above; it keeps a huge
		// length from wrapping a sum.
		if (len > size - off - 8)
			return "";
		switch (rtype) {
		case UPGT_BRA_TYPE_FW:
			if (len != 4)
				return "wrong UPGT_BRA_TYPE_FW len\n";
			if (memcmp(data, "LM86", 4) == 0)
				*type = UPGT_FW_TYPE_LM86;
			else if (memcmp(data, "LM87", 4) == 0)
				*type = UPGT_FW_TYPE_LM87;
			else if (memcmp(data, "FMAC", 4) == 0)
				*type = UPGT_FW_TYPE_FMAC;
			else
				return "unsupported firmware type\n";
			break;
		case UPGT_BRA_TYPE_DESCR:
			// A shorter record is passed over, and the missing addresses are then reported after
			// the loop.
			if (len >= 12) {
				*start = le32(data + 4);
				*end = le32(data + 8);
				have_start = have_end = true;
			}
			break;
		case UPGT_BRA_TYPE_VERSION:
		case UPGT_BRA_TYPE_DEPIF:
		case UPGT_BRA_TYPE_EXPIF:
			break;
		default:
			return "";	// an unknown record fails without a word
		}
		off += 8 + len;
	}
	if (!have_start || !have_end)
		return "could not find memory space addresses on FW\n";
	return nullptr;
}

void
upgt_mem_init(struct upgt_memory *mem, uint32_t start, uint32_t end)
{
	mem->frame_start = start;
	mem->rx_start = end - 0x3500;
	mem->frame_end = end - 0x3501;
	mem->pages = 0;
	uint32_t addr = start + UPGT_PAGE_SIZE;
	for (int k = 0; k < UPGT_MEMORY_PAGES; k++, addr += UPGT_PAGE_SIZE) {
		// With start 0x20000 and end 0x26000, frame_end is 0x22aff: pages go at 0x20800 to
		// 0x22000, and 0x22800 is refused, leaving 4.
		if (addr + UPGT_PAGE_SIZE >= mem->frame_end)
			break;
		mem->page[k].addr = addr;
		mem->page[k].used = false;
		mem->pages = k + 1;
	}
}

bool
upgt_eeprom_parse(const uint8_t *eeprom, struct upgt_eeprom_info *info)
{
	size_t off = 12 + le16(eeprom + 6);
	while (off + 4 <= (size_t)UPGT_EEPROM_SIZE) {
		const size_t words = le16(eeprom + off);
		const uint16_t type = le16(eeprom + off + 2);
		if (type == UPGT_EEPROM_TYPE_END)
			break;
		if (type == UPGT_EEPROM_TYPE_OFF)
			return false;
		// The count takes in the type word, so zero would make words - 1 wrap. A count of 4 means
		// 6 data bytes and a step of 10.
		if (words == 0)
			break;
		const uint8_t *d = eeprom + off + 4;
		size_t dlen = (words - 1) * 2;
		// An option past the image is cut at its end.
		if (off + 4 + dlen > (size_t)UPGT_EEPROM_SIZE)
			dlen = UPGT_EEPROM_SIZE - off - 4;
		switch (type) {
		case UPGT_EEPROM_TYPE_NAME:
			if (dlen >= 6)
				memcpy(info->myaddr, d, 6);
			break;
		case UPGT_EEPROM_TYPE_HWRX:
			if (dlen >= 5)
				info->hwrx = (uint16_t)(d[4] - 0x88);
			break;
		case UPGT_EEPROM_TYPE_FREQ3:
			for (size_t i = 0; dlen >= 2 && i < d[1] && 2 + (i + 1) * 8 <= dlen; i++) {
				const uint8_t *e = d + 2 + i * 8;
				const unsigned c = freq_chan(le16(e));
				if (c != 0)
					memcpy(info->freq3[c], e, 8);
			}
			break;
		case UPGT_EEPROM_TYPE_FREQ4: {
			if (dlen < 4)
				break;
			const unsigned settings = d[2] > 8 ? 8 : d[2];
			info->freq4_settings = (uint8_t)settings;
			for (size_t i = 0; i < d[1] && 4 + (i + 1) * 52 <= dlen; i++) {
				const uint8_t *e = d + 4 + i * 52;
				const unsigned c = freq_chan(le16(e));
				if (c == 0)
					continue;
				// Seven settings of 7 bytes follow the 2-byte frequency and end at byte 51; an
				// eighth would run into the next entry.
				for (unsigned s = 0; s < settings && 2 + (s + 1) * 7 <= 52; s++) {
					memcpy(info->freq4[c][s], e + 2 + s * 7, 7);
					info->freq4[c][s][7] = 0;
				}
			}
			break;
		}
		case UPGT_EEPROM_TYPE_FREQ6:
			for (size_t i = 0; (i + 1) * 10 <= dlen; i++) {
				const uint8_t *e = d + i * 10;
				const unsigned c = freq_chan(le16(e));
				if (c != 0)
					memcpy(info->freq6[c], e, 10);
			}
			break;
		default:
			break;
		}
		off += 4 + (words - 1) * 2;
	}
	return true;
}

uint8_t
upgt_rate_code(int index)
{
	static const uint8_t codes[12] = {0x10, 0x11, 0x12, 0x13, 0x01, 0x04, 0x06, 0x07, 0x08,
	    0x09, 0x0a, 0x0b};
	return index >= 0 && index < 12 ? codes[index] : 0x10;
}

uint8_t
upgt_rx_rate(int index, bool mode11b)
{
	static const uint8_t g[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	// An 11b index reaches just the first four rates; anything outside the range gives 0.
	if (index < 0 || index >= (mode11b ? 4 : 12))
		return 0;
	return g[index];
}

uint32_t
upgt_crc32(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffff;
	for (size_t i = 0; i < n; i++) {
		c ^= p[i];
		for (int k = 0; k < 8; k++)
			c = c & 1 ? (c >> 1) ^ 0xedb88320 : c >> 1;
	}
	return ~c;
}

int
upgt_rx_frame_len(const uint8_t *buf, int len)
{
	if (len < 24)
		return -1;
	// These bytes are h1.len of upgt_rx_hdr. For len = 100, values from 14 to 76 are accepted.
	const int flen = buf[6] | buf[7] << 8;
	// The length is the chip's word: the frame and its check sequence
	// must fit what came, and hold at least a frame's first ten bytes.
	if (flen < 4 + 10 || 24 + flen > len)
		return -1;
	return flen;
}
