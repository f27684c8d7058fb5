// The LG LGDT3303: register-value tables per modulation family, lock from
// the carrier-recovery and lock registers, and the signal-to-noise ratio
// from the noise power through the fixed-point logarithm.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvio.h"
#include "dev/dtv/dtv_math.h"
#include "dev/i2c/lg3303var.h"

// Allocated by lg3303_open and passed to the other calls, it keeps the bus address, the
// configuration flags and the last modulation set, which decides the registers the status and SNR
// reads use.
struct lg3303 {
	device_t parent;
	i2c_tag_t i2c;
	i2c_addr_t i2c_addr;
	int current_modulation;		// -1 until set
	int flags;
};

namespace {

struct reg_value {
	uint8_t reg;
	uint8_t val;
};

constexpr uint8_t REG_TOP_CONTROL = 0x00, REG_IRQ_MASK = 0x02;

constexpr reg_value init_table[] = {{0x4c, 0x14}};
constexpr reg_value vsb_table[] = {{0x04, 0x00}, {0x0d, 0x40}, {0x0e, 0x87}, {0x0f, 0x8e},
	{0x10, 0x01}, {0x47, 0x8b}};
constexpr reg_value qam_table[] = {{0x04, 0x00}, {0x0d, 0x00}, {0x0e, 0x00}, {0x0f, 0x00},
	{0x10, 0x00}, {0x51, 0x63}, {0x47, 0x66}, {0x48, 0x66}, {0x4d, 0x1a}, {0x49, 0x08},
	{0x4a, 0x9b}};

int
lg3303_write(struct lg3303 *lg, const reg_value *t, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const uint8_t pair[2] = {t[i].reg, t[i].val};
		const int error = iic_exec(lg->i2c, I2C_OP_WRITE_WITH_STOP, lg->i2c_addr, pair, 2,
		    nullptr, 0, 0);
		if (error != 0)
			return error;
	}
	return 0;
}

template <size_t N>
int
lg3303_write_table(struct lg3303 *lg, const reg_value (&t)[N])
{
	return lg3303_write(lg, t, N);
}

// The register number is written without a stop, so the read that follows belongs to the same
// exchange and starts at that register; a failed first step skips the read.
int
lg3303_read(struct lg3303 *lg, uint8_t reg, uint8_t *buf, size_t n)
{
	int error = iic_exec(lg->i2c, I2C_OP_WRITE, lg->i2c_addr, &reg, 1, nullptr, 0, 0);
	if (error == 0)
		error = iic_exec(lg->i2c, I2C_OP_READ_WITH_STOP, lg->i2c_addr, nullptr, 0, buf, n, 0);
	return error;
}

// The pulse is a 0 and then a 1 written to the same register, so the order of the two entries
// matters.
int
lg3303_reset(struct lg3303 *lg)
{
	const reg_value t[] = {{REG_IRQ_MASK, 0x00}, {REG_IRQ_MASK, 0x01}};
	return lg3303_write_table(lg, t);
}

bool
is_qam(int m)
{
	return m == QAM_64 || m == QAM_256;
}

} // namespace

struct lg3303 *
lg3303_open(device_t parent, i2c_tag_t i2c, i2c_addr_t addr, int flags)
{
	struct lg3303 *lg = (struct lg3303 *)kmem_alloc(sizeof(*lg), KM_SLEEP);
	if (lg == nullptr)
		return nullptr;
	lg->parent = parent;
	lg->i2c = i2c;
	lg->i2c_addr = addr;
	// With -1 the status and SNR calls report an unsupported modulation and return 0 until
	// lg3303_set_modulation has stored one.
	lg->current_modulation = -1;
	lg->flags = flags;
	if (lg3303_write_table(lg, init_table) != 0) {
		kmem_free(lg, sizeof(*lg));
		return nullptr;
	}
	(void)lg3303_reset(lg);
	printf("lg3303: found @ 0x%02x\n", addr);
	return lg;
}

void
lg3303_close(struct lg3303 *lg)
{
	kmem_free(lg, sizeof(*lg));
}

int
lg3303_set_modulation(struct lg3303 *lg, uint32_t modulation)
{
	int error = lg3303_reset(lg);
	if (error != 0)
		return error;
	// The input type is bit 6 and the modulation the low bits: serial input with QAM_256 gives
	// 0x40 | 0x01 = 0x41, and QAM_64 leaves the low bits at 0.
	uint8_t top = (lg->flags & LG3303_CFG_SERIAL_INPUT) ? 0x40 : 0x00;
	switch (modulation) {
	case QAM_64:
		error = lg3303_write_table(lg, qam_table);
		break;
	case QAM_256:
		top |= 0x01;
		error = lg3303_write_table(lg, qam_table);
		break;
	case VSB_8:
		top |= 0x03;
		error = lg3303_write_table(lg, vsb_table);
		break;
	default:
		printf("lg3303: unsupported modulation type (%d)\n", (int)modulation);
		return EINVAL;
	}
	if (error != 0)
		return error;
	const reg_value t[] = {{REG_TOP_CONTROL, top}};
	error = lg3303_write_table(lg, t);
	if (error != 0)
		return error;
	// Stored after the registers are written, so a failed or unsupported request leaves the old
	// value; the reset that follows can still fail with the new one in place.
	lg->current_modulation = (int)modulation;
	return lg3303_reset(lg);
}

uint32_t
lg3303_get_dtv_status(struct lg3303 *lg)
{
	const int m = lg->current_modulation;
	if (!is_qam(m) && m != VSB_8) {
		printf("lg3303: unsupported modulation type (%d)\n", m);
		return 0;
	}
	uint8_t a, b;
	if (lg3303_read(lg, 0x58, &a, 1) != 0 || lg3303_read(lg, 0x1c, &b, 1) != 0)
		return 0;
	uint32_t status = 0;
	if (a & 0x01)
		status |= FE_HAS_SIGNAL;
	// QAM needs all three low bits set, so 0x03 is no carrier, while VSB looks at bit 7 alone.
	const bool carrier = is_qam(m) ? (b & 0x07) == 0x07 : (b & 0x80) != 0;
	if (!carrier)
		return status;
	status |= FE_HAS_CARRIER;
	uint8_t lock;
	if (lg3303_read(lg, is_qam(m) ? 0x8a : 0x38, &lock, 1) != 0)
		return status;
	if (lock & 0x01)
		status |= FE_HAS_LOCK | FE_HAS_VITERBI | FE_HAS_SYNC;
	return status;
}

uint16_t
lg3303_get_snr(struct lg3303 *lg)
{
	const int m = lg->current_modulation;
	uint32_t noise, c;
	uint8_t buf[5];
	if (is_qam(m)) {
		if (lg3303_read(lg, 0x1a, buf, 2) != 0)
			return 0;
		noise = ((uint32_t)buf[0] << 8) | buf[1];
		c = m == QAM_64 ? 97939837u : 98026066u;
	} else if (m == VSB_8) {
		if (lg3303_read(lg, 0x6e, buf, 5) != 0)
			return 0;
		// The 19-bit noise value takes its top three bits from the first byte and skips the second
		// and third: 0x0a, 0x12 and 0x34 in bytes 0, 3 and 4 give 0x21234.
		noise = ((uint32_t)(buf[0] & 7) << 16) | ((uint32_t)buf[3] << 8) | buf[4];
		c = 73957994u;
	} else {
		printf("lg3303: unsupported modulation type (%d)\n", m);
		return 0;
	}
	if (noise == 0)
		return 0;
	const uint32_t l = dtv_intlog10(noise);
	if (l > c)
		return 0;
	// dtv_intlog10 scales log10 by 2^24, so times 10 and shifted right by 16 the difference is in
	// 1/256 dB: a difference of 2^25, a ratio of 100, gives 5120, or 20 dB.
	return (uint16_t)(((uint64_t)(c - l) * 10) >> 16);
}

uint16_t
lg3303_get_signal_strength(struct lg3303 *lg)
{
	return (uint16_t)(((uint32_t)lg3303_get_snr(lg) << 16) / 8960);
}

uint16_t
lg3303_get_ucblocks(struct lg3303 *lg)
{
	uint8_t buf[2];
	if (lg3303_read(lg, 0x8b, buf, 2) != 0)
		return 0;
	return (uint16_t)((buf[0] << 8) | buf[1]);
}

int
lg3303_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

// iic and dtv_math are required because the code calls iic_exec and dtv_intlog10.
MODULE(MODULE_CLASS_DRIVER, lg3303, "iic,dtv_math");
