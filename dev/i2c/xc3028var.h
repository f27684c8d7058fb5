#ifndef _DEV_I2C_XC3028VAR_H_
#define _DEV_I2C_XC3028VAR_H_

// The Xceive XC3028 and XC3028L tuners, for a TV bridge that holds their
// I2C bus: firmware download at open, 8-VSB tuning.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/i2c/i2cvar.h"
#include "dev/dtv/dtvio.h"

enum xc3028_type : int { XC3028 = 0, XC3028L = 1 };

typedef int (*xc3028_reset_cb)(void *);

struct xc3028_fw {
	uint32_t type;
	uint64_t id;
	uint16_t int_freq;		// with type bit 30
	uint8_t *data;
	uint32_t data_size;
};

struct xc3028 {
	device_t parent;
	i2c_tag_t i2c;
	i2c_addr_t i2c_addr;
	xc3028_reset_cb reset;
	void *reset_priv;
	xc3028_type type;
	struct xc3028_fw *fw;
	unsigned int nfw;
};

extern const char *const xc3028_fw_types[31];

struct xc3028 *xc3028_open(device_t, i2c_tag_t, i2c_addr_t, xc3028_reset_cb, void *,
    xc3028_type);
void	xc3028_close(struct xc3028 *);
int	xc3028_tune_dtv(struct xc3028 *, const struct dvb_frontend_parameters *);
int	xc3028_modcmd(int, void *);

// The firmware file's images into xc->fw; 0 or an error, with the image
// table freed on error.
int	xc3028_parse_fw(struct xc3028 *, const uint8_t *, size_t);
// Runs one image's upload program.
int	xc3028_upload_fw(struct xc3028 *, const struct xc3028_fw *);

#endif
