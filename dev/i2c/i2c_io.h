#ifndef _DEV_I2C_I2C_IO_H_
#define _DEV_I2C_I2C_IO_H_

// The raw-transaction request of /dev/iic, as programs lay it out.

#include "sys/types.h"

struct i2c_ioctl_exec {
	int32_t	 iie_op;
	uint32_t iie_addr;
	uint32_t iie_cmd;	// user address of the command bytes
	uint32_t iie_cmdlen;
	uint32_t iie_buf;	// user address of the data bytes
	uint32_t iie_buflen;
};
static_assert(sizeof(struct i2c_ioctl_exec) == 24);
static_assert(offsetof(struct i2c_ioctl_exec, iie_buf) == 16);

enum : u_long { I2C_IOCTL_EXEC = 0x80184900 };
enum : size_t { I2C_EXEC_MAX_CMDLEN = 32, I2C_EXEC_MAX_BUFLEN = 32 };

#endif
