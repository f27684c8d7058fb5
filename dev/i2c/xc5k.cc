// The Xceive XC5000: a firmware file of write, wait and reset records run
// at open when the chip reports no firmware, then tuning by a handful of
// 16-bit registers, each write followed by waiting for the chip.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/xc5kvar.h"
#include "dev/i2c/xceive.h"

namespace {

// Serialises firmware downloads across every tuner of this kind.
kmutex_t xc5k_firmware_lock;

constexpr const char *XC5K_FIRMWARE_DIR = "xc5k";
constexpr const char *XC5K_FIRMWARE_NAME = "dvb-fe-xc5000-1.6.114.fw";
// Payload bytes per bus write; with the two-byte register address in front, one write is at most
// 64 bytes.
constexpr size_t CHUNK = 62;

// A number can mean different things by direction: 13 selects the signal source when written and
// gives the firmware build when read.
enum xc5k_reg : uint16_t {
	XC5K_REG_INIT = 0, XC5K_REG_VIDEO_MODE = 1, XC5K_REG_AUDIO_MODE = 2, XC5K_REG_IF_OUT = 5,
	XC5K_REG_OUTAMP = 11, XC5K_REG_SIGNAL_SOURCE = 13, XC5K_REG_RF_FREQ = 16,
	XC5K_REG_LOCK = 4, XC5K_REG_VERSION = 7, XC5K_REG_PRODUCT_ID = 8, XC5K_REG_BUSY = 9,
	XC5K_REG_BUILD = 13,
};

// The product ID register tells whether firmware is running; xc5k_open gives up on a value that is
// neither of these.
constexpr uint16_t XC5K_PRODUCT_ID_FW_LOADED = 5000, XC5K_PRODUCT_ID_FW_NOT_LOADED = 0x2000;


int
xc5k_write_buffer(struct xc5k *xc, const uint8_t *p, size_t n)
{
	return iic_exec(xc->i2c, I2C_OP_WRITE, xc->i2c_addr, p, n, nullptr, 0, 0);
}

// A chip still busy after the last poll is left to finish on its own.
int
xc5k_write_2(struct xc5k *xc, uint16_t reg, uint16_t val)
{
	// Register and value both go out high byte first: register 16 with 3536 is sent as 00 10 0d
	// d0.
	const uint8_t cmd[4] = {(uint8_t)(reg >> 8), (uint8_t)reg, (uint8_t)(val >> 8),
		(uint8_t)val};
	int error = xc5k_write_buffer(xc, cmd, sizeof(cmd));
	if (error != 0)
		return error;
	// The polls are 5 ms apart, so the wait lasts up to about five seconds.
	for (int i = 0; i < 999; i++) {
		uint16_t busy;
		error = xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_BUSY, &busy);
		if (error != 0)
			return error;
		if (busy == 0)
			break;
		delay(5000);
	}
	return 0;
}

// Runs with xc5k_firmware_lock held by xc5k_open. The version and build are read back after the
// download, so a chip that does not answer then makes the open fail too.
int
xc5k_firmware_open(struct xc5k *xc)
{
	uint8_t *buf = nullptr;
	size_t len = 0;
	int error = xceive_read_firmware(XC5K_FIRMWARE_DIR, XC5K_FIRMWARE_NAME, &buf, &len);
	if (error == 0) {
		printf("xc5k: loading firmware '%s/%s'\n", XC5K_FIRMWARE_DIR, XC5K_FIRMWARE_NAME);
		error = xc5k_run_fw(xc, buf, len);
	}
	// buf is set only when the file was read, so the buffer is freed here whether or not the
	// download worked.
	if (buf != nullptr)
		firmware_free(buf, len);
	if (error != 0)
		return error;
	// The version holds four nibbles: 0x1234 prints as hw 1.2, fw 3.4, with the build from its own
	// register after it.
	uint16_t version, build;
	error = xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_VERSION, &version);
	if (error == 0)
		error = xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_BUILD, &build);
	if (error == 0)
		printf("xc5k: hw %d.%d, fw %d.%d.%d\n", (version >> 12) & 0xf, (version >> 8) & 0xf,
		    (version >> 4) & 0xf, version & 0xf, build);
	return error;
}

// The frequency goes last, when source, modes and output level are already set. A null ifout
// leaves the IF output register alone. The first failure ends the sequence with EIO, whatever the
// bus error was, and earlier writes stay in effect.
int
xc5k_program(struct xc5k *xc, uint16_t source, uint16_t mode, uint16_t audio, uint16_t amp,
    const uint16_t *ifout, uint16_t rf)
{
	if (xc5k_write_2(xc, XC5K_REG_SIGNAL_SOURCE, source) != 0 ||
	    xc5k_write_2(xc, XC5K_REG_VIDEO_MODE, mode) != 0 ||
	    xc5k_write_2(xc, XC5K_REG_AUDIO_MODE, audio) != 0 ||
	    (ifout != nullptr && xc5k_write_2(xc, XC5K_REG_IF_OUT, *ifout) != 0) ||
	    xc5k_write_2(xc, XC5K_REG_OUTAMP, amp) != 0 ||
	    xc5k_write_2(xc, XC5K_REG_RF_FREQ, rf) != 0)
		return EIO;
	return 0;
}

} // namespace

// Walks records that start with a big-endian 16-bit word: 0xffff ends the run, 0 calls the reset
// callback, a set top bit waits that many milliseconds (0x8064 waits 100), and another value is
// the length of the data to write.
int
xc5k_run_fw(struct xc5k *xc, const uint8_t *p, size_t len)
{
	size_t i = 0;
	uint8_t cmd[2 + CHUNK];
	// i never passes len, because a record is stepped over only when it is shorter than what
	// remains; len - i therefore cannot wrap.
	while (len - i >= 2) {
		const uint32_t w = ((uint32_t)p[i] << 8) | p[i + 1];
		i += 2;
		if (w == 0xffff)
			return 0;
		if (w == 0x0000) {
			const int error = xc->reset(xc->reset_priv);
			if (error != 0)
				return error;
			continue;
		}
		if (w & 0x8000) {
			delay((w & 0x7fff) * 1000);
			continue;
		}
		if (w >= len - i)
			return 0;
		if (w < 2) {
			i += w;
			continue;
		}
		// The record's first two bytes are repeated in front of each chunk. A record of 130 bytes
		// has 128 after them and goes out as chunks of 62, 62 and 4.
		cmd[0] = p[i];
		cmd[1] = p[i + 1];
		size_t pos = i + 2, rem = w - 2;
		while (rem > 0) {
			const size_t n = MIN(rem, CHUNK);
			memcpy(cmd + 2, p + pos, n);
			const int error = xc5k_write_buffer(xc, cmd, 2 + n);
			if (error != 0)
				return error;
			pos += n;
			rem -= n;
		}
		i += w;
	}
	return 0;
}

struct xc5k *
xc5k_open(device_t parent, i2c_tag_t i2c, i2c_addr_t addr, xc5k_reset_cb reset, void *priv,
    unsigned int if_freq, uint32_t fe_type)
{
	struct xc5k *xc = (struct xc5k *)kmem_alloc(sizeof(*xc), KM_SLEEP);
	if (xc == nullptr)
		return nullptr;
	xc->parent = parent;
	xc->i2c = i2c;
	xc->i2c_addr = addr;
	xc->reset = reset;
	xc->reset_priv = priv;
	xc->if_freq = if_freq;
	xc->fe_type = fe_type;
	uint16_t product;
	if (xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_PRODUCT_ID, &product) != 0)
		goto fail;
	aprint_debug("xc5k: product=0x%04x\n", product);
	if (product != XC5K_PRODUCT_ID_FW_LOADED && product != XC5K_PRODUCT_ID_FW_NOT_LOADED)
		goto fail;
	{
		// The ID is read again under the lock, as another open may have finished a download while
		// this one waited.
		mutex_enter(&xc5k_firmware_lock);
		int error = xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_PRODUCT_ID, &product);
		if (error == 0 && product == XC5K_PRODUCT_ID_FW_NOT_LOADED)
			error = xc5k_firmware_open(xc);
		mutex_exit(&xc5k_firmware_lock);
		if (error != 0) {
			aprint_error_dev(parent, "xc5k: couldn't open firmware '%s/%s' (error=%d)\n",
			    XC5K_FIRMWARE_DIR, XC5K_FIRMWARE_NAME, error);
			goto fail;
		}
	}
	(void)xc5k_write_2(xc, XC5K_REG_INIT, 0);
	// The chip gets 100 ms after the init write; the read that follows then checks that it still
	// answers.
	delay(100000);
	if (xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_PRODUCT_ID, &product) != 0)
		goto fail;
	aprint_debug("xc5k: product=0x%04x\n", product);
	return xc;
fail:
	kmem_free(xc, sizeof(*xc));
	return nullptr;
}

void
xc5k_close(struct xc5k *xc)
{
	kmem_free(xc, sizeof(*xc));
}

int
xc5k_tune_video(struct xc5k *xc, const struct xc5k_params *p)
{
	switch (p->standard) {
	case XC5K_STD_NTSC_M:
	case XC5K_STD_PAL_B:
	case XC5K_STD_SECAM_L:
		break;
	default:
		return EINVAL;
	}
	// The ratio is 4, from 62.5 kHz units to 15.625 kHz steps: 55.25 MHz arrives as 884 and
	// becomes 3536.
	const uint16_t rf = (uint16_t)((uint64_t)p->frequency * 62500 / 15625);
	if (xc5k_program(xc, (uint16_t)p->signal_source, 0x8028, 0x0400, 0x0009, nullptr, rf) != 0)
		return EIO;
	// Waits up to about half a second for lock. Running out of polls still returns 0, so success
	// means the registers were written, not that a signal was found.
	for (int i = 0; i < 99; i++) {
		uint16_t lock;
		if (xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_LOCK, &lock) != 0)
			return EIO;
		if (lock == 1)
			break;
		delay(5000);
	}
	return 0;
}

int
xc5k_tune_dtv(struct xc5k *xc, const struct dvb_frontend_parameters *p)
{
	uint32_t modulation;
	// The frontend type decides which member of the parameter union is valid, so it is checked
	// before the modulation is read.
	if (xc->fe_type == FE_ATSC)
		modulation = p->u.vsb.modulation;
	else if (xc->fe_type == FE_QAM)
		modulation = p->u.qam.modulation;
	else
		return EINVAL;
	uint16_t source, mode;
	uint32_t offset;
	switch (modulation) {
	case QAM_16:
	case QAM_32:
	case QAM_64:
	case QAM_128:
	case QAM_256:
		source = 1;
		if (xc->fe_type == FE_QAM) {
			offset = 2750000;
			mode = 0x801b;
		} else {
			offset = 1750000;
			mode = 0x8002;
		}
		break;
	case VSB_8:
	case VSB_16:
		if (xc->fe_type != FE_ATSC)
			return EINVAL;
		source = 0;
		offset = 1750000;
		mode = 0x8002;
		break;
	default:
		return EINVAL;
	}
	// Unsigned: a frequency below the offset wraps far above the range.
	const uint32_t rf = p->frequency - offset;
	// The upper limit keeps the step count within 16 bits: 1023 MHz / 15625 is 65472. For 8-VSB at
	// 177 MHz, rf is 175250000 and the register gets 11216.
	if (p->frequency < offset || rf < 1000000 || rf > 1023000000)
		return ERANGE;
	// The IF in kHz is scaled by 1024/1000: 5380000 Hz gives 5509.
	const uint16_t ifout = (uint16_t)(((xc->if_freq / 1000) << 10) / 1000);
	return xc5k_program(xc, source, mode, 0x00c0, 0x008a, &ifout, (uint16_t)(rf / 15625));
}

uint32_t
xc5k_get_status(struct xc5k *xc)
{
	uint16_t lock;
	if (xceive_read_2(xc->i2c, xc->i2c_addr, XC5K_REG_LOCK, &lock) != 0 || (lock & 1) == 0)
		return 0;
	return (lock & 2) ? FE_HAS_LOCK : FE_HAS_LOCK | FE_HAS_SIGNAL;
}

int
xc5k_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		// xc5k_open takes this lock, so the module must be initialised before a tuner is opened.
		mutex_init(&xc5k_firmware_lock, MUTEX_DEFAULT, IPL_NONE);
		return 0;
	case MODULE_CMD_FINI:
		mutex_destroy(&xc5k_firmware_lock);
		return 0;
	default:
		return ENOTTY;
	}
}

MODULE(MODULE_CLASS_DRIVER, xc5k, "iic");
