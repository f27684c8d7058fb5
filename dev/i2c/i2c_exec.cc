// One I2C transaction through the controller's engine or byte by byte,
// the SMBus transactions built on it, and SMBus packet error checking.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "dev/i2c/i2cvar.h"

// Carries out I2C transactions and builds the SMBus forms on top of them. The SMBus wrappers
// choose an operation, a command and a buffer, and iic_exec does the work, handing the whole
// transaction to the controller's ic_exec if it has one and otherwise driving its start, byte and
// stop hooks in turn. The checksum routines serve the packet error checking path of iic_exec. The
// compat helpers are separate: they split, compare and free the name lists used in matching
// devices.
uint8_t
iic_smbus_crc8(uint16_t data)
{
	for (int i = 0; i < 8; i++) {
		// The byte sits in the upper half, and a set top bit is cancelled with the polynomial
		// 0x107 aligned to it, 0x8380. For 0x0100 the bit reaches the top on the eighth round:
		// 0x8000 becomes 0x0380, is shifted to 0x0700, and the result is 0x07.
		if ((data & 0x8000) != 0)
			data = data ^ (0x1070U << 3);
		data = (uint16_t)(data << 1);
	}
	return (uint8_t)(data >> 8);
}

uint8_t
iic_smbus_pec(int count, uint8_t *s, uint8_t *r)
{
	uint8_t crc = 0;
	for (int i = 0; i < count; i++)
		crc = iic_smbus_crc8((uint16_t)((crc ^ s[i]) << 8));
	// The first byte of r is its length, and it is covered by the checksum too, so r[0] of 2 means
	// three bytes.
	if (r != nullptr)
		for (int i = 0; i <= r[0]; i++)
			crc = iic_smbus_crc8((uint16_t)((crc ^ r[i]) << 8));
	return crc;
}

int
iic_exec(i2c_tag_t tag, i2c_op_t op, i2c_addr_t addr, const void *vcmd, size_t cmdlen,
    void *vbuf, size_t buflen, int flags)
{
	const uint8_t *cmd = (const uint8_t *)vcmd;
	uint8_t *buf = (uint8_t *)vbuf;
	int error;

	if ((flags & I2C_F_PEC) != 0 && cmdlen > 0 && tag->ic_exec != nullptr && buflen <= 1) {
		uint8_t data[2];
		// The checksum covers the address byte as well as the command. Writing 0x10 to command
		// 0x02 at address 0x51 sums 0xa2, 0x02, 0x10, and the controller is handed two data bytes,
		// the value and its checksum.
		uint8_t head[3] = {(uint8_t)(addr << 1), cmd[0], 0};
		size_t n = 0;
		if (buflen == 1) {
			data[n++] = buf[0];
			head[2] = buf[0];
		}
		data[n] = iic_smbus_pec(2 + (int)buflen, head, nullptr);
		n++;
		return tag->ic_exec(tag->ic_cookie, op, addr, cmd, cmdlen, data, n, flags);
	}
	// The controller's engine handles start, stop and direction itself, and the hooks used below
	// are not touched.
	if (tag->ic_exec != nullptr)
		return tag->ic_exec(tag->ic_cookie, op, addr, cmd, cmdlen, buf, buflen, flags);

	if (cmdlen > 0) {
		// I2C_F_READ is not yet added at this point, so the command goes out in the write
		// direction even when the operation is a read.
		if ((error = tag->ic_initiate_xfer(tag->ic_cookie, addr, flags)) != 0)
			goto bad;
		for (size_t i = 0; i < cmdlen; i++)
			if ((error = tag->ic_write_byte(tag->ic_cookie, cmd[i], flags)) != 0)
				goto bad;
	} else if (buflen == 0) {
		// A quick command: the address phase alone.
		if (I2C_OP_STOP_P(op))
			flags |= I2C_F_STOP;
		if (I2C_OP_READ_P(op))
			flags |= I2C_F_READ;
		if ((error = tag->ic_initiate_xfer(tag->ic_cookie, addr, flags)) != 0)
			goto bad;
	}

	if (I2C_OP_READ_P(op))
		flags |= I2C_F_READ;
	for (size_t i = 0; i < buflen; i++) {
		// The stop flag is added for the final byte alone, since an earlier one would end the
		// transfer midway.
		if (i + 1 == buflen && I2C_OP_STOP_P(op))
			flags |= I2C_F_STOP;
		if (I2C_OP_READ_P(op)) {
			// A read addresses the device again after any command, now with I2C_F_READ set, to
			// turn the transfer around.
			if (i == 0 && (error = tag->ic_initiate_xfer(tag->ic_cookie, addr, flags)) != 0)
				goto bad;
			// Tells the controller that no more bytes are wanted after this one.
			if (i + 1 == buflen)
				flags |= I2C_F_LAST;
			if ((error = tag->ic_read_byte(tag->ic_cookie, &buf[i], flags)) != 0)
				goto bad;
		} else {
			// Data written after a command continues the same transfer; an address phase is needed
			// here just when there was no command.
			if (i == 0 && cmdlen == 0 &&
			    (error = tag->ic_initiate_xfer(tag->ic_cookie, addr, flags)) != 0)
				goto bad;
			if ((error = tag->ic_write_byte(tag->ic_cookie, buf[i], flags)) != 0)
				goto bad;
		}
	}
	return 0;
bad:
	// Any failed step ends with a stop so the bus is not left in the middle of a transfer. The
	// error returned is that of the step.
	tag->ic_send_stop(tag->ic_cookie, flags);
	return error;
}

int
iic_smbus_write_byte(i2c_tag_t tag, i2c_addr_t addr, uint8_t cmd, uint8_t val, int flags)
{
	return iic_exec(tag, I2C_OP_WRITE_WITH_STOP, addr, &cmd, 1, &val, 1, flags);
}

int
iic_smbus_write_word(i2c_tag_t tag, i2c_addr_t addr, uint8_t cmd, uint16_t val, int flags)
{
	// SMBus words travel low byte first: 0x1234 is sent as 0x34, 0x12.
	uint8_t vbuf[2] = {(uint8_t)(val & 0xff), (uint8_t)(val >> 8)};
	return iic_exec(tag, I2C_OP_WRITE_WITH_STOP, addr, &cmd, 1, vbuf, 2, flags);
}

int
iic_smbus_read_byte(i2c_tag_t tag, i2c_addr_t addr, uint8_t cmd, uint8_t *valp, int flags)
{
	return iic_exec(tag, I2C_OP_READ_WITH_STOP, addr, &cmd, 1, valp, 1, flags);
}

int
iic_smbus_read_word(i2c_tag_t tag, i2c_addr_t addr, uint8_t cmd, uint16_t *valp, int flags)
{
	uint8_t vbuf[2];
	int error = iic_exec(tag, I2C_OP_READ_WITH_STOP, addr, &cmd, 1, vbuf, 2, flags);
	// On failure *valp keeps its old value. Bytes 0x34, 0x12 assemble to 0x1234.
	if (error == 0)
		*valp = (uint16_t)(vbuf[0] | (vbuf[1] << 8));
	return error;
}

int
iic_smbus_receive_byte(i2c_tag_t tag, i2c_addr_t addr, uint8_t *valp, int flags)
{
	return iic_exec(tag, I2C_OP_READ_WITH_STOP, addr, nullptr, 0, valp, 1, flags);
}

int
iic_smbus_send_byte(i2c_tag_t tag, i2c_addr_t addr, uint8_t val, int flags)
{
	return iic_exec(tag, I2C_OP_WRITE_WITH_STOP, addr, nullptr, 0, &val, 1, flags);
}

int
iic_smbus_quick_read(i2c_tag_t tag, i2c_addr_t addr, int flags)
{
	// With neither command nor data, iic_exec sends the address phase alone, and the direction bit
	// is the whole message.
	return iic_exec(tag, I2C_OP_READ_WITH_STOP, addr, nullptr, 0, nullptr, 0, flags);
}

int
iic_smbus_quick_write(i2c_tag_t tag, i2c_addr_t addr, int flags)
{
	return iic_exec(tag, I2C_OP_WRITE_WITH_STOP, addr, nullptr, 0, nullptr, 0, flags);
}

int
iic_smbus_block_read(i2c_tag_t tag, i2c_addr_t addr, uint8_t cmd, uint8_t *vbuf, size_t buflen,
    int flags)
{
	// The buffer is passed as it is: a length byte sent by the device would arrive as ordinary
	// data in vbuf[0].
	return iic_exec(tag, I2C_OP_READ_WITH_STOP, addr, &cmd, 1, vbuf, buflen, flags);
}

int
iic_smbus_block_write(i2c_tag_t tag, i2c_addr_t addr, uint8_t cmd, uint8_t *vbuf, size_t buflen,
    int flags)
{
	return iic_exec(tag, I2C_OP_WRITE_WITH_STOP, addr, &cmd, 1, vbuf, buflen, flags);
}

int
iic_compat_match(const struct i2c_attach_args *ia, const char **compats)
{
	// The device's names are bounded by a count, the driver's by a closing nullptr. A device with
	// no names matches nothing.
	for (int i = 0; i < ia->ia_ncompat; i++)
		for (int j = 0; compats[j] != nullptr; j++)
			if (strcmp(ia->ia_compat[i], compats[j]) == 0)
				return 1;
	return 0;
}

void
iic_compat_split(const void *data, size_t len, struct iic_compat *c)
{
	const char *p = (const char *)data;
	c->ic_count = 0;
	c->ic_names = nullptr;
	c->ic_copy = nullptr;
	c->ic_copylen = 0;
	// Absent or empty data leaves a zeroed result that iic_compat_free accepts.
	if (p == nullptr || len == 0)
		return;
	// One copy with a terminator after the last name, which may lack one.
	c->ic_copylen = len + 1;
	c->ic_copy = (char *)kmem_alloc(c->ic_copylen, KM_SLEEP);
	memcpy(c->ic_copy, p, len);
	c->ic_copy[len] = '\0';
	int n = 0;
	// Counts first so that the pointer array can be allocated at its exact size. The three bytes
	// "a", NUL, "b" give names at offsets 0 and 2; with a NUL after "b" the count is still two.
	for (size_t i = 0; i < len; i += strlen(c->ic_copy + i) + 1)
		n++;
	c->ic_names = (const char **)kmem_alloc((size_t)n * sizeof(char *), KM_SLEEP);
	for (size_t i = 0; i < len; i += strlen(c->ic_copy + i) + 1)
		c->ic_names[c->ic_count++] = c->ic_copy + i;
}

void
iic_compat_free(struct iic_compat *c)
{
	// The size is worked out from ic_count, so the count must stay as iic_compat_split left it.
	// Clearing the fields afterwards makes a second call harmless.
	if (c->ic_names != nullptr)
		kmem_free(c->ic_names, (size_t)c->ic_count * sizeof(char *));
	if (c->ic_copy != nullptr)
		kmem_free(c->ic_copy, c->ic_copylen);
	c->ic_names = nullptr;
	c->ic_copy = nullptr;
	c->ic_count = 0;
}

// Linked in with the bus: nothing to register.
int
iic_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_DRIVER, iic, nullptr);
