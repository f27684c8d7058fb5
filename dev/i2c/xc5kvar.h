#ifndef _DEV_I2C_XC5KVAR_H_
#define _DEV_I2C_XC5KVAR_H_

// The Xceive XC5000 tuner, for a TV bridge that holds its I2C bus: its
// firmware downloaded at open when not running, analog and digital tuning.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/i2c/i2cvar.h"
#include "dev/dtv/dtvio.h"

typedef int (*xc5k_reset_cb)(void *);

struct xc5k {
	device_t parent;
	i2c_tag_t i2c;
	i2c_addr_t i2c_addr;
	xc5k_reset_cb reset;
	void *reset_priv;
	unsigned int if_freq;		// Hz
	uint32_t fe_type;		// FE_QAM or FE_ATSC
};

struct xc5k_params {
	int signal_source;		// 0 air, 1 cable
	uint32_t frequency;		// units of 62.5 kHz
	uint32_t standard;
};

constexpr uint32_t XC5K_STD_NTSC_M = 0x1000, XC5K_STD_PAL_B = 0x2000, XC5K_STD_SECAM_L = 0x8000;

struct xc5k *xc5k_open(device_t, i2c_tag_t, i2c_addr_t, xc5k_reset_cb, void *, unsigned int,
    uint32_t);
void	xc5k_close(struct xc5k *);
int	xc5k_tune_video(struct xc5k *, const struct xc5k_params *);
int	xc5k_tune_dtv(struct xc5k *, const struct dvb_frontend_parameters *);
uint32_t xc5k_get_status(struct xc5k *);
int	xc5k_modcmd(int, void *);

// Runs a firmware file's records.
int	xc5k_run_fw(struct xc5k *, const uint8_t *, size_t);

#endif
