// The Xceive XC3028: at open its firmware file is split into images, and
// the base, the 6 MHz ATSC standard and the optional SCODE images are run
// as upload programs; tuning then writes one frequency divider.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/xc3028var.h"
#include "dev/i2c/xceive.h"

// Indexed by bit number in an image's type word, so the order is fixed: bit 0 is BASE and bit 30
// HAS_IF. xc3028_dump_fw walks it to name the set bits.
const char *const xc3028_fw_types[31] = {
	"BASE", "F8MHZ", "MTS", "D2620", "D2633", "DTV6", "QAM", "DTV7", "DTV78", "DTV8",
	"FM", "INPUT1", "LCD", "NOGD", "INIT1", "MONO", "ATSC", "IF", "LG60", "ATI638",
	"OREN538", "OREN36", "TOYOTA388", "TOYOTA794", "DIBCOM52", "ZARLINK456", "CHINA",
	"F6MHZ", "INPUT2", "SCODE", "HAS_IF",
};

namespace {

// Serialises firmware downloads across every tuner of this kind.
kmutex_t xc3028_firmware_lock;

constexpr const char *XC3028_FIRMWARE_DIR = "xc3028";
// Whole type words to search for, made of the bits named above: 0x10030 is bits 16, 5 and 4, that
// is ATSC, DTV6 and D2633.
constexpr uint32_t FW_BASE = 0x1, FW_STD = 0x10030, FW_SCODE = 0x68050060;
constexpr uint32_t FW_HAS_IF = 1u << 30;
constexpr uint16_t SCODE_INT_FREQ = 6200;
constexpr size_t CHUNK = 63;

const char *
xc3028_name(const struct xc3028 *xc)
{
	return xc->type == XC3028L ? "xc3028l" : "xc3028";
}

const char *
xc3028_firmware_name(const struct xc3028 *xc)
{
	return xc->type == XC3028L ? "xc3028L-v36.fw" : "xc3028-v27.fw";
}

uint32_t
le16(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

uint32_t
le32(const uint8_t *p)
{
	return le16(p) | (le16(p + 2) << 16);
}

// Entries without data are skipped, so a half-parsed array can be released too. Both fields are
// cleared, so a second call finds nothing to free.
void
xc3028_free_fw(struct xc3028 *xc)
{
	for (unsigned int i = 0; i < xc->nfw; i++)
		if (xc->fw[i].data != nullptr)
			kmem_free(xc->fw[i].data, xc->fw[i].data_size);
	if (xc->fw != nullptr)
		kmem_free(xc->fw, xc->nfw * sizeof(*xc->fw));
	xc->fw = nullptr;
	xc->nfw = 0;
}

int
xc3028_write_buffer(struct xc3028 *xc, const uint8_t *p, size_t n)
{
	return iic_exec(xc->i2c, I2C_OP_WRITE_WITH_STOP, xc->i2c_addr, p, n, nullptr, 0, 0);
}

void
xc3028_dump_fw(struct xc3028 *xc, const struct xc3028_fw *fw, const char *what)
{
	printf("%s: %s:", xc3028_name(xc), what);
	if (fw == nullptr) {
		printf(" <none>\n");
		return;
	}
	for (int i = 0; i < 31; i++)
		if (fw->type & (1u << i))
			printf(" %s", xc3028_fw_types[i]);
	if (fw->type & FW_HAS_IF)
		printf("_%d", fw->int_freq);
	if (fw->id != 0)
		printf(" id=%llx", (unsigned long long)fw->id);
	printf(" size=%u\n", fw->data_size);
}

// The type must match in full, not just contain the bits, and the first match wins. int_freq
// counts only for types with FW_HAS_IF, so the base and standard lookups pass 0.
const struct xc3028_fw *
xc3028_get_basefw(struct xc3028 *xc, uint32_t type, uint16_t int_freq)
{
	for (unsigned int i = 0; i < xc->nfw; i++) {
		const struct xc3028_fw *fw = &xc->fw[i];
		if (fw->type != type)
			continue;
		if ((type & FW_HAS_IF) && fw->int_freq != int_freq)
			continue;
		return fw;
	}
	return nullptr;
}


int
xc3028_upload(struct xc3028 *xc)
{
	const struct xc3028_fw *base = xc3028_get_basefw(xc, FW_BASE, 0);
	const struct xc3028_fw *std = xc3028_get_basefw(xc, FW_STD, 0);
	const struct xc3028_fw *scode = xc3028_get_basefw(xc, FW_SCODE, SCODE_INT_FREQ);
	// Checked before the reset, so the chip is left alone when a required image is missing.
	if (base == nullptr || std == nullptr)
		return ENODEV;
	int error = xc->reset(xc->reset_priv);
	if (error != 0)
		return error;
	xc3028_dump_fw(xc, base, "base");
	error = xc3028_upload_fw(xc, base);
	if (error != 0)
		return error;
	xc3028_dump_fw(xc, std, "std");
	error = xc3028_upload_fw(xc, std);
	if (error != 0)
		return error;
	xc3028_dump_fw(xc, scode, "scode");
	// The SCODE image is optional, and its absence is success. It does not go through
	// xc3028_upload_fw: its first 12 bytes are sent as they stand, between a start and an end
	// command.
	if (scode == nullptr || scode->data_size < 12)
		return 0;
	const uint8_t start[4] = {0xa0, 0x00, 0x00, 0x00};
	const uint8_t end[2] = {0x00, 0x8c};
	error = xc3028_write_buffer(xc, start, sizeof(start));
	if (error == 0)
		error = xc3028_write_buffer(xc, scode->data, 12);
	if (error == 0)
		error = xc3028_write_buffer(xc, end, sizeof(end));
	return error;
}

int
xc3028_open_fw(struct xc3028 *xc)
{
	const char *fwname = xc3028_firmware_name(xc);
	uint8_t *buf = nullptr;
	size_t len = 0;
	int error = xceive_read_firmware(XC3028_FIRMWARE_DIR, fwname, &buf, &len);
	if (error == 0) {
		printf("%s: loading firmware '%s/%s'\n", xc3028_name(xc), XC3028_FIRMWARE_DIR,
		    fwname);
		error = xc3028_parse_fw(xc, buf, len);
	}
	// Parsing copies the image data, so the file buffer can go whatever the outcome.
	if (buf != nullptr)
		firmware_free(buf, len);
	if (error != 0) {
		aprint_error_dev(xc->parent, "%s: couldn't open firmware '%s/%s' (error=%d)\n",
		    xc3028_name(xc), XC3028_FIRMWARE_DIR, fwname, error);
		return error;
	}
	return xc3028_upload(xc);
}

} // namespace

// The file opens with 36 bytes: a 32-byte name, a version and an image count. An image then has a
// type, a 64-bit id, a 2-byte frequency if FW_HAS_IF is set, a size and the data. Images are
// copied into xc->fw, and a bad one frees them all and returns ENXIO.
int
xc3028_parse_fw(struct xc3028 *xc, const uint8_t *p, size_t len)
{
	if (len < 36)
		return EINVAL;
	char name[33];
	memcpy(name, p, 32);
	name[32] = '\0';
	const uint32_t version = le16(p + 32), n = le16(p + 34);
	aprint_debug("%s: fw type %s, ver %d.%d, %d images\n", xc3028_name(xc), name,
	    (int)(version >> 8), (int)(version & 0xff), (int)n);
	if (n == 0)
		return 0;
	xc->fw = (struct xc3028_fw *)kmem_zalloc(n * sizeof(*xc->fw), KM_SLEEP);
	if (xc->fw == nullptr)
		return ENOMEM;
	xc->nfw = n;
	size_t off = 36;
	for (uint32_t i = 0; i < n && off < len; i++) {
		struct xc3028_fw *fw = &xc->fw[i];
		// 16 bytes is the shortest image header: 4 of type, 8 of id and 4 of size. The frequency
		// adds 2, so the room for the size is checked again after it.
		bool corrupt = len - off < 16;
		if (!corrupt) {
			fw->type = le32(p + off);
			fw->id = (uint64_t)le32(p + off + 4) | ((uint64_t)le32(p + off + 8) << 32);
			off += 12;
			if (fw->type & FW_HAS_IF) {
				fw->int_freq = (uint16_t)le16(p + off);
				off += 2;
				corrupt = len - off < 4;
			}
		}
		if (!corrupt) {
			fw->data_size = le32(p + off);
			off += 4;
			// Comparing with the bytes left, rather than adding to off, cannot overflow on a huge
			// size.
			corrupt = fw->data_size == 0 || fw->data_size > len - off;
		}
		if (!corrupt) {
			fw->data = (uint8_t *)kmem_alloc(fw->data_size, KM_SLEEP);
			corrupt = fw->data == nullptr;
		}
		if (corrupt) {
			fw->data_size = 0;
			printf("%s: fw image corrupt\n", xc3028_name(xc));
			xc3028_free_fw(xc);
			return ENXIO;
		}
		memcpy(fw->data, p + off, fw->data_size);
		off += fw->data_size;
	}
	return 0;
}

// Runs the image as a list of little-endian 16-bit words. 0xffff ends it, 0x0000 resets the tuner,
// 0xff00 is skipped, another word with the top bit set waits its low 15 bits in milliseconds
// (0x8014 is 20), and the rest are lengths of register data. 0xffff and 0xff00 have the top bit
// set too, so they must be tested before the delay.
int
xc3028_upload_fw(struct xc3028 *xc, const struct xc3028_fw *fw)
{
	const uint8_t *p = fw->data;
	const uint32_t fwlen = fw->data_size;
	uint32_t i = 0;
	while (fwlen - i >= 3 && i < fwlen) {
		const uint32_t w = le16(p + i);
		i += 2;
		if (w == 0xffff)
			return 0;
		if (w == 0x0000) {
			const int error = xc->reset(xc->reset_priv);
			if (error != 0)
				return error;
			continue;
		}
		if (w == 0xff00)
			continue;
		if (w & 0x8000) {
			delay((w & 0x7fff) * 1000);
			continue;
		}
		if (w > fwlen - i) {
			printf("weird len, i=%u len=%u fwlen=%u'\n", i, w, fwlen);
			return EINVAL;
		}
		const uint8_t reg = p[i];
		// The length counts the register byte. A length of 130 leaves 129 data bytes, sent as 63,
		// 63 and 3, with the register repeated at the front of each message.
		uint32_t rem = w - 1, pos = i + 1;
		uint8_t cmd[1 + CHUNK];
		cmd[0] = reg;
		while (rem > 0) {
			const uint32_t n = MIN(rem, (uint32_t)CHUNK);
			memcpy(cmd + 1, p + pos, n);
			const int error = xc3028_write_buffer(xc, cmd, 1 + n);
			if (error != 0)
				return error;
			pos += n;
			rem -= n;
		}
		i += w;
	}
	return 0;
}

struct xc3028 *
xc3028_open(device_t parent, i2c_tag_t i2c, i2c_addr_t addr, xc3028_reset_cb reset, void *priv,
    xc3028_type type)
{
	struct xc3028 *xc = (struct xc3028 *)kmem_zalloc(sizeof(*xc), KM_SLEEP);
	if (xc == nullptr)
		return nullptr;
	xc->parent = parent;
	xc->i2c = i2c;
	xc->i2c_addr = addr;
	xc->reset = reset;
	xc->reset_priv = priv;
	xc->type = type;
	// The lock is created by the init command of xc3028_modcmd, which must have run first.
	mutex_enter(&xc3028_firmware_lock);
	const int error = xc3028_open_fw(xc);
	mutex_exit(&xc3028_firmware_lock);
	if (error != 0) {
		aprint_error_dev(parent, "%s: fw open failed\n", xc3028_name(xc));
		xc3028_close(xc);
		return nullptr;
	}
	uint16_t v;
	// The version is only logged, so a failed read prints zeros and the open still succeeds.
	// 0x1234 would print as hw 1.2, fw 3.4.
	if (xceive_read_2(xc->i2c, xc->i2c_addr, 0x0004, &v) != 0)
		v = 0;
	aprint_normal_dev(parent, "%s: hw %d.%d, fw %d.%d\n", xc3028_name(xc), (v >> 12) & 0xf,
	    (v >> 8) & 0xf, (v >> 4) & 0xf, v & 0xf);
	return xc;
}

void
xc3028_close(struct xc3028 *xc)
{
	xc3028_free_fw(xc);
	kmem_free(xc, sizeof(*xc));
}

int
xc3028_tune_dtv(struct xc3028 *xc, const struct dvb_frontend_parameters *p)
{
	if (p->u.vsb.modulation != VSB_8)
		return EINVAL;
	const uint8_t mode[4] = {0x80, 0x02, 0x00, 0x00};
	int error = xc3028_write_buffer(xc, mode, sizeof(mode));
	if (error != 0)
		return error;
	// The divider counts steps of 15625 above an offset, rounded down: 57000000 gives 3536, or
	// 0x0dd0, sent high byte first as 00 0d d0 after a zero byte.
	const uint32_t div = (p->frequency - 1742188) / 15625;
	delay(10000);
	const uint8_t freq[4] = {0x00, (uint8_t)(div >> 16), (uint8_t)(div >> 8), (uint8_t)div};
	error = xc3028_write_buffer(xc, freq, sizeof(freq));
	if (error == 0)
		delay(100000);
	return error;
}

int
xc3028_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		mutex_init(&xc3028_firmware_lock, MUTEX_DEFAULT, IPL_NONE);
		return 0;
	case MODULE_CMD_FINI:
		mutex_destroy(&xc3028_firmware_lock);
		return 0;
	default:
		return ENOTTY;
	}
}

MODULE(MODULE_CLASS_DRIVER, xc3028, "iic");
