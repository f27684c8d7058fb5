/*
 * Gives chip drivers one calling interface to an I2C controller, whichever hardware does the work.
 * A controller fills in an i2c_controller with a cookie and function pointers, and drivers hold a
 * pointer to it as their i2c_tag_t, received through i2c_attach_args. A driver takes the bus with
 * iic_acquire_bus, runs one or more iic_exec transactions, and gives it back with iic_release_bus.
 * The same kind of flags word goes with all three calls, so a driver that has to poll passes
 * I2C_F_POLL throughout.
 */
#ifndef _DEV_I2C_I2CVAR_H_
#define _DEV_I2C_I2CVAR_H_

// The controller-independent I2C layer: the controller's operations, the
// bus's attach arguments, one transaction and the SMBus transactions.

#include "sys/types.h"
#include "sys/queue.h"

// Bit 1 tells a write from a read and bit 0 asks for a stop at the end, which is what the three
// tests below pick out. I2C_OP_WRITE_WITH_STOP is 3, so 3 & 2 and 3 & 1 are both nonzero;
// renumbering would break the tests.
typedef enum : int {
	I2C_OP_READ = 0,
	I2C_OP_READ_WITH_STOP = 1,
	I2C_OP_WRITE = 2,
	I2C_OP_WRITE_WITH_STOP = 3,
} i2c_op_t;

inline bool I2C_OP_READ_P(i2c_op_t op) { return (op & 2) == 0; }
inline bool I2C_OP_WRITE_P(i2c_op_t op) { return (op & 2) != 0; }
inline bool I2C_OP_STOP_P(i2c_op_t op) { return (op & 1) != 0; }

typedef uint16_t i2c_addr_t;

enum : int {
	I2C_F_READ = 0x01,
	I2C_F_LAST = 0x02,
	I2C_F_STOP = 0x04,
	I2C_F_POLL = 0x08,
	I2C_F_PEC = 0x10,
};

enum : int { I2C_MAX_ADDR = 0x3ff };

struct ic_intr_list {
	LIST_ENTRY(ic_intr_list) il_next;
	int	(*il_intr)(void *);
	void	*il_intrarg;
};

struct lwp;

// The cookie goes back to the controller as the first argument of its own functions. The acquire
// and release pointers are called without a null test, so a controller has to set both.
typedef struct i2c_controller {
	void	*ic_cookie;
	int	(*ic_acquire_bus)(void *, int);
	void	(*ic_release_bus)(void *, int);
	int	(*ic_exec)(void *, i2c_op_t, i2c_addr_t, const void *, size_t, void *,
		    size_t, int);
	int	(*ic_send_start)(void *, int);
	int	(*ic_send_stop)(void *, int);
	int	(*ic_initiate_xfer)(void *, i2c_addr_t, int);
	int	(*ic_read_byte)(void *, uint8_t *, int);
	int	(*ic_write_byte)(void *, uint8_t, int);

	// The bus's own.
	LIST_HEAD(, ic_intr_list) ic_list;
	LIST_HEAD(, ic_intr_list) ic_proc_list;
	volatile int ic_running;
	volatile int ic_pending;
	struct lwp *ic_intr_thread;
	const char *ic_devname;
} *i2c_tag_t;

struct i2cbus_attach_args {
	const char *iba_type;
	i2c_tag_t iba_tag;
};

struct i2c_attach_args {
	i2c_tag_t ia_tag;
	int	 ia_addr;
	int	 ia_size;		// -1 when not given
	int	 ia_type;
	const char *ia_name;		// direct configuration only
	int	 ia_ncompat;
	const char **ia_compat;
	uint64_t ia_cookie;
};

// A nonzero result means the bus was not obtained, and the caller must then skip the release.
inline int
iic_acquire_bus(i2c_tag_t ic, int flags)
{
	return ic->ic_acquire_bus(ic->ic_cookie, flags);
}

inline void
iic_release_bus(i2c_tag_t ic, int flags)
{
	ic->ic_release_bus(ic->ic_cookie, flags);
}

int	iic_exec(i2c_tag_t, i2c_op_t, i2c_addr_t, const void *, size_t, void *, size_t, int);

int	iic_smbus_write_byte(i2c_tag_t, i2c_addr_t, uint8_t, uint8_t, int);
int	iic_smbus_write_word(i2c_tag_t, i2c_addr_t, uint8_t, uint16_t, int);
int	iic_smbus_read_byte(i2c_tag_t, i2c_addr_t, uint8_t, uint8_t *, int);
int	iic_smbus_read_word(i2c_tag_t, i2c_addr_t, uint8_t, uint16_t *, int);
int	iic_smbus_receive_byte(i2c_tag_t, i2c_addr_t, uint8_t *, int);
int	iic_smbus_send_byte(i2c_tag_t, i2c_addr_t, uint8_t, int);
int	iic_smbus_quick_read(i2c_tag_t, i2c_addr_t, int);
int	iic_smbus_quick_write(i2c_tag_t, i2c_addr_t, int);
int	iic_smbus_block_read(i2c_tag_t, i2c_addr_t, uint8_t, uint8_t *, size_t, int);
int	iic_smbus_block_write(i2c_tag_t, i2c_addr_t, uint8_t, uint8_t *, size_t, int);
uint8_t	iic_smbus_crc8(uint16_t);
uint8_t	iic_smbus_pec(int, uint8_t *, uint8_t *);

void	*iic_smbus_intr_establish(i2c_tag_t, int (*)(void *), void *);
void	iic_smbus_intr_disestablish(i2c_tag_t, void *);
void	*iic_smbus_intr_establish_proc(i2c_tag_t, int (*)(void *), void *);
void	iic_smbus_intr_disestablish_proc(i2c_tag_t, void *);
int	iic_smbus_intr(i2c_tag_t);
void	iic_smbus_intr_thread(void *);

int	iic_compat_match(const struct i2c_attach_args *, const char **);

// A "compatible" property split into its names.
struct iic_compat {
	int	 ic_count;
	const char **ic_names;
	char	*ic_copy;
	size_t	 ic_copylen;
};
void	iic_compat_split(const void *, size_t, struct iic_compat *);
void	iic_compat_free(struct iic_compat *);

// The bus framework as a module, the one its chip drivers require.
int	iic_modcmd(int, void *);

#endif
