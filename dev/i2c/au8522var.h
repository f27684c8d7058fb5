#ifndef _DEV_I2C_AU8522VAR_H_
#define _DEV_I2C_AU8522VAR_H_

// The Auvitek AU8522 demodulator and analog decoder, for a TV bridge that
// holds its I2C bus; no device of its own.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/i2c/i2cvar.h"

struct au8522;

enum au8522_vinput : int { AU8522_VINPUT_UNCONF = -1, AU8522_VINPUT_CVBS = 1,
	AU8522_VINPUT_CVBS_TUNER = 2, AU8522_VINPUT_SVIDEO = 3 };
enum au8522_ainput : int { AU8522_AINPUT_NONE = -1, AU8522_AINPUT_LINE = 0,
	AU8522_AINPUT_SIF = 1 };

struct au8522 *au8522_open(device_t, i2c_tag_t, i2c_addr_t, unsigned int);
void	au8522_close(struct au8522 *);
int	au8522_set_modulation(struct au8522 *, uint32_t);
int	au8522_set_gate(struct au8522 *, bool);
uint32_t au8522_get_dtv_status(struct au8522 *);
uint16_t au8522_get_snr(struct au8522 *);
int	au8522_set_input(struct au8522 *, int, int);
int	au8522_set_audio(struct au8522 *, bool);
int	au8522_get_signal(struct au8522 *);
void	au8522_enable(struct au8522 *, bool);
int	au8522_modcmd(int, void *);

#endif
