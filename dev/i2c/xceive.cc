/*
 * Loads a whole firmware file and reads single registers for the tuner drivers, storing through
 * the caller's pointers only on success, so that on an error the caller's variables keep their old
 * values.
 */
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "dev/i2c/xceive.h"

int
xceive_read_firmware(const char *dir, const char *name, uint8_t **bufp, size_t *lenp)
{
	firmware_handle_t fh;
	int error = firmware_open(dir, name, &fh);
	if (error != 0)
		return error;
	const size_t len = (size_t)firmware_get_size(fh);
	// An empty file gets no buffer and fails with ENOMEM, just as a failed allocation does.
	uint8_t *buf = len > 0 ? (uint8_t *)firmware_malloc(len) : nullptr;
	if (buf == nullptr)
		error = ENOMEM;
	else
		error = firmware_read(fh, 0, buf, len);
	(void)firmware_close(fh);
	if (error != 0) {
		if (buf != nullptr)
			firmware_free(buf, len);
		return error;
	}
	*bufp = buf;
	*lenp = len;
	return 0;
}

int
xceive_read_2(i2c_tag_t i2c, i2c_addr_t addr, uint16_t reg, uint16_t *val)
{
	const uint8_t cmd[2] = {(uint8_t)(reg >> 8), (uint8_t)reg};
	uint8_t resp[2];
	int error = iic_exec(i2c, I2C_OP_WRITE, addr, cmd, 2, nullptr, 0, 0);
	if (error == 0)
		error = iic_exec(i2c, I2C_OP_READ_WITH_STOP, addr, nullptr, 0, resp, 2, 0);
	if (error == 0)
		*val = (uint16_t)((resp[0] << 8) | resp[1]);
	return error;
}
