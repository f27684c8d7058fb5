#ifndef _BRIMOS_MINI2440_UDASSIOVAR_H_
#define _BRIMOS_MINI2440_UDASSIOVAR_H_

// The MINI2440's sound: the UDA1341 codec on the I2S controller, its L3
// control bus on three GPIO pins, offered to the audio layer.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "dev/audio_if.h"
#include "dev/ic/uda1341var.h"
#include "arch/arm/s3c2xx0/s3c2440_i2s.h"

struct uda_ssio_softc {
	device_t		sc_dev;
	kmutex_t		sc_lock;
	kmutex_t		sc_intr_lock;
	struct uda1341_softc	sc_uda1341;
	struct s3c2440_i2s_buf	*sc_play_buf;
	struct s3c2440_i2s_buf	*sc_rec_buf;
	void			*sc_i2s_handle;
	bool			sc_open;
};

extern const struct audio_hw_if uda1341_hw_if;
void	uda_ssio_l3_write(void *, int, uint8_t);

#endif
