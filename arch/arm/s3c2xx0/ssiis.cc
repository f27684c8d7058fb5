// The S3C2440's I2S controller: its clocks and data format for the codec
// glue below it, and sample buffers moved to and from its FIFO by the
// DMA controller.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
#include "arch/arm/s3c2xx0/s3c2440_i2s.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

// The I2S offsets count from I2S_BASE, and the size 0x14 ends just after the four-byte FIFO
// register at 0x10. The CLKMAN and GPIO offsets belong to other blocks and are used with the
// handles in s3c2xx0_softc, not with sc_i2s_ioh.
enum : bus_size_t {
	I2S_BASE = 0x55000000,
	I2S_SIZE = 0x14,
	I2SCON = 0x00,
	I2SMOD = 0x04,
	I2SPSR = 0x08,
	I2SFCON = 0x0C,
	I2SFIFO = 0x10,
	CLKMAN_CLKCON = 0x0C,
	GPIO_PECON = 0x40,
	GPIO_PEUP = 0x48,
};
constexpr uint32_t CLKCON_IIS = 0x20000;
constexpr int I2S_PINS = 5;		// port E 0-4

// FIFO control, mode and control words by direction.
struct i2s_dir_setup {
	uint32_t fcon, mod, con;
};
// Indexed by the direction bits. The last row is the OR of the two before it: 0xA000 | 0x5000 is
// 0xF000, 0x80 | 0x40 is 0xC0 and 0x23 | 0x13 is 0x33. Row 0 only keeps the index straight,
// because s3c2440_i2s_commit refuses direction 0 before it looks here.
constexpr i2s_dir_setup i2s_dir_table[4] = {
	{0, 0, 0},
	{0xA000, 0x80, 0x23},		// out
	{0x5000, 0x40, 0x13},		// in
	{0xF000, 0xC0, 0x33},		// both
};

// Reached through dx_done, with the buffer as cookie, when the transfer set up by i2s_transfer
// ends.
void
s3c2440_i2s_xfer_complete(struct dmac_xfer *, void *cookie)
{
	struct s3c2440_i2s_buf *buf = (struct s3c2440_i2s_buf *)cookie;
	struct s3c2440_i2s_softc *sc = buf->i2b_parent;
	// The map is released before the callback runs, so the callback may start the next transfer on
	// the same buffer, which loads this map again.
	bus_dmamap_unload(sc->sc_dmat, buf->i2b_dmamap);
	// The callback runs with this spin lock held, so it must not sleep or take the same lock
	// itself.
	mutex_spin_enter(sc->sc_intr_lock);
	(buf->i2b_cb)(buf->i2b_cb_cookie);
	mutex_spin_exit(sc->sc_intr_lock);
}

// Starts one transfer between a memory block and the FIFO and returns without waiting for it. The
// map and the descriptor are the buffer's own, so a buffer carries one transfer at a time.
int
i2s_transfer(struct s3c2440_i2s_buf *buf, void *block, int bsize, void (*cb)(void *),
    void *cb_cookie, bool out)
{
	struct s3c2440_i2s_softc *sc = buf->i2b_parent;
	// With BUS_DMA_NOWAIT a shortage of resources comes back as an error instead of a sleep.
	int error = bus_dmamap_load(sc->sc_dmat, buf->i2b_dmamap, block, (bus_size_t)bsize,
	    nullptr, BUS_DMA_NOWAIT);
	if (error != 0) {
		printf("Failed to load DMA map\n");
		return error;
	}
	struct dmac_xfer *dx = buf->i2b_xfer;
	// The two ends trade places with the direction: for output the memory is the source and the
	// FIFO the destination, for input the reverse.
	const int fifo = out ? DMAC_DESC_DST : DMAC_DESC_SRC;
	const int mem = out ? DMAC_DESC_SRC : DMAC_DESC_DST;
	// The FIFO end is the single segment sc_dr prepared at attach, while the memory end uses the
	// segments that the load above has just produced.
	dx->dx_desc[fifo] = {DMAC_BUS_TYPE_PERIPHERAL, 0, 1, &sc->sc_dr};
	dx->dx_desc[mem] = {DMAC_BUS_TYPE_SYSTEM, 1, (u_int)buf->i2b_dmamap->dm_nsegs,
	    buf->i2b_dmamap->dm_segs};
	dx->dx_peripheral = out ? DMAC_PERIPH_I2SSDO : DMAC_PERIPH_I2SSDI;
	// Any width other than 16 moves bytes, and that includes the 0 left by attach until
	// s3c2440_i2s_set_sample_width is called.
	dx->dx_xfer_width = sc->sc_sample_width == 16 ? DMAC_XFER_WIDTH_16BIT
	    : DMAC_XFER_WIDTH_8BIT;
	dx->dx_xfer_mode = DMAC_XFER_MODE_HANDSHAKE;
	dx->dx_sync_bus = DMAC_SYNC_BUS_AUTO;
	dx->dx_done = s3c2440_i2s_xfer_complete;
	dx->dx_cookie = buf;
	// The callback is stored before the start, because completion may come at any moment after it.
	buf->i2b_cb = cb;
	buf->i2b_cb_cookie = cb_cookie;
	return s3c2440_dmac_start_xfer(dx);
}

// Attaches a matching child on the spot. The result 0 tells the autoconfiguration search that
// nothing was chosen, so it goes on to the next candidate.
int
s3c2440_i2s_search(device_t parent, cfdata_t cf, const int *, void *aux)
{
	if (config_match(parent, cf, aux) > 0)
		config_attach(parent, cf, aux, s3c2440_i2s_print);
	return 0;
}

int
s3c2440_i2s_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
s3c2440_i2s_attach(device_t, device_t self, void *aux)
{
	struct s3c2440_i2s_softc *sc = (struct s3c2440_i2s_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	struct s3c2xx0_softc *ssc = s3c2xx0_softc;
	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	sc->sc_dmat = sa->sa_dmat;
	if (bus_space_map(sc->sc_iot, I2S_BASE, I2S_SIZE, 0, &sc->sc_i2s_ioh) != 0)
		printf("Failed to map I2S registers\n");
	sc->sc_dir = 0;
	// With the master clock at 0, s3c2440_i2s_commit returns EINVAL until
	// s3c2440_i2s_set_sample_rate has stored 384. The serial clock has no setter here and stays
	// 48.
	sc->sc_serial_clock = 48;
	sc->sc_master_clock = 0;
	sc->sc_sample_width = 0;
	sc->sc_bus_format = 0;

	// The clock register is shared with other devices, so the bit is ORed into the present value.
	bus_space_write_4(ssc->sc_iot, ssc->sc_clkman_ioh, CLKMAN_CLKCON,
	    bus_space_read_4(ssc->sc_iot, ssc->sc_clkman_ioh, CLKMAN_CLKCON) | CLKCON_IIS);
	uint32_t con = bus_space_read_4(ssc->sc_iot, ssc->sc_gpio_ioh, GPIO_PECON);
	// Each pin has a two-bit field, and all five get the value 2. The low ten bits of the register
	// become 0x2AA and the fields of the other pins stay as they were.
	for (int pin = 0; pin < I2S_PINS; pin++)
		con = (con & ~(3u << (2 * pin))) | (2u << (2 * pin));
	bus_space_write_4(ssc->sc_iot, ssc->sc_gpio_ioh, GPIO_PECON, con);
	bus_space_write_4(ssc->sc_iot, ssc->sc_gpio_ioh, GPIO_PEUP,
	    bus_space_read_4(ssc->sc_iot, ssc->sc_gpio_ioh, GPIO_PEUP) | 0x1F);

	// The DMA controller needs the bus address, here 0x55000010, and not the mapped handle.
	sc->sc_dr.ds_addr = I2S_BASE + I2SFIFO;
	sc->sc_dr.ds_len = 4;
	aprint_normal("\n");
	// Children are attached last, when clock, pins and the FIFO segment are ready for them.
	config_search_ia(s3c2440_i2s_search, self, "ssiis", sc);
}

} // namespace

int
s3c2440_i2s_print(void *, const char *)
{
	return 1;
}

// Keeps the caller's pointer, so the lock must outlive the transfers. It has to be set before the
// first one, since completion takes it without a check.
void
s3c2440_i2s_set_intr_lock(void *handle, kmutex_t *lock)
{
	((struct s3c2440_i2s_softc *)handle)->sc_intr_lock = lock;
}

// Takes effect at the next s3c2440_i2s_commit, which masks off bits other than the two directions.
void
s3c2440_i2s_set_direction(void *handle, int dir)
{
	((struct s3c2440_i2s_softc *)handle)->sc_dir = dir;
}

// Unlike the other setters, this writes its register at once. The rate must not be 0, as it goes
// into the divisor.
void
s3c2440_i2s_set_sample_rate(void *handle, int rate)
{
	struct s3c2440_i2s_softc *sc = (struct s3c2440_i2s_softc *)handle;
	sc->sc_master_clock = 384;
	// The division rounds down. With a 50 MHz peripheral clock and 44100 Hz, 44100 * 384 is
	// 16934400 and the quotient is 2; 2 * 33 is 0x42, which puts 2 in both fields. Quotients up to
	// 31 fit.
	const uint32_t prescaler = (uint32_t)s3c2xx0_softc->sc_pclk /
	    ((uint32_t)rate * sc->sc_master_clock);
	// Both 5-bit fields, A and B, take the same divisor.
	bus_space_write_4(sc->sc_iot, sc->sc_i2s_ioh, I2SPSR, (prescaler & 0x1F) * 33);
}

void
s3c2440_i2s_set_sample_width(void *handle, int width)
{
	((struct s3c2440_i2s_softc *)handle)->sc_sample_width = (unsigned int)width;
}

// Only S3C2440_I2S_BUS_MSB changes the mode word; other values select the format with bit 0x10
// clear.
void
s3c2440_i2s_set_bus_format(void *handle, int format)
{
	((struct s3c2440_i2s_softc *)handle)->sc_bus_format = (unsigned int)format;
}

// Turns the stored settings into register values. The checks come before the first write, so
// EINVAL leaves the controller as it was. Output of 16-bit samples at clocks 384 and 48, without
// the MSB format, gives mode 0x80 | 0x4 | 0x2 | 0x8 = 0x8E.
int
s3c2440_i2s_commit(void *handle)
{
	struct s3c2440_i2s_softc *sc = (struct s3c2440_i2s_softc *)handle;
	const int dir = sc->sc_dir & (S3C2440_I2S_OUT | S3C2440_I2S_IN);
	if (dir == 0)
		return EINVAL;
	const i2s_dir_setup &d = i2s_dir_table[dir];
	uint32_t mod = d.mod;
	if (sc->sc_bus_format == S3C2440_I2S_BUS_MSB)
		mod |= 0x10;
	switch (sc->sc_master_clock) {
	case 256: break;
	case 384: mod |= 0x4; break;
	default: return EINVAL;
	}
	switch (sc->sc_serial_clock) {
	case 16: break;
	case 32: mod |= 0x1; break;
	case 48: mod |= 0x2; break;
	default: return EINVAL;
	}
	if (sc->sc_sample_width == 16)
		mod |= 0x8;
	// The control word goes last, when FIFO and mode already hold their new values.
	bus_space_write_4(sc->sc_iot, sc->sc_i2s_ioh, I2SFCON, d.fcon);
	bus_space_write_4(sc->sc_iot, sc->sc_i2s_ioh, I2SMOD, mod);
	bus_space_write_4(sc->sc_iot, sc->sc_i2s_ioh, I2SCON, d.con);
	return 0;
}

int
s3c2440_i2s_disable(void *)
{
	return 0;
}

// The result is a multiple of the sample rate, not a frequency: 384 once a rate is set, 0 before.
int
s3c2440_i2s_get_master_clock(void *handle)
{
	return (int)((struct s3c2440_i2s_softc *)handle)->sc_master_clock;
}

int
s3c2440_i2s_get_serial_clock(void *handle)
{
	return (int)((struct s3c2440_i2s_softc *)handle)->sc_serial_clock;
}

// Acquires the buffer record, DMA memory, its kernel mapping, a DMA map and a transfer, in that
// order. Bit 0 of flags forbids sleeping. The caller's pointer is written on success only.
int
s3c2440_i2s_alloc(void *handle, int, size_t size, int flags, struct s3c2440_i2s_buf **out)
{
	struct s3c2440_i2s_softc *sc = (struct s3c2440_i2s_softc *)handle;
	const bool nosleep = (flags & 1) != 0;
	struct s3c2440_i2s_buf *buf = (struct s3c2440_i2s_buf *)kmem_zalloc(sizeof(*buf),
	    nosleep ? KM_NOSLEEP : KM_SLEEP);
	if (buf == nullptr)
		return ENOMEM;
	buf->i2b_parent = sc;
	buf->i2b_size = size;
	const int bflags = nosleep ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK;
	int error = bus_dmamem_alloc(sc->sc_dmat, size, PAGE_SIZE, 0, buf->i2b_segs, 2,
	    &buf->i2b_nsegs, bflags);
	if (error != 0) {
		printf("%s: Failed to allocate DMA memory\n", "s3c2440_i2s_alloc");
		goto free_buf;
	}
	error = bus_dmamem_map(sc->sc_dmat, buf->i2b_segs, buf->i2b_nsegs, size,
	    &buf->i2b_addr, bflags);
	if (error != 0) {
		printf("%s: Failed to map DMA memory\n", "s3c2440_i2s_alloc");
		goto free_mem;
	}
	error = bus_dmamap_create(sc->sc_dmat, size, 1, size, 0, bflags, &buf->i2b_dmamap);
	if (error != 0) {
		printf("%s: Failed to create DMA map\n", "s3c2440_i2s_alloc");
		goto unmap;
	}
	// This allocation does not sleep even when the caller allows it, so ENOMEM is possible with
	// either flag.
	buf->i2b_xfer = s3c2440_dmac_allocate_xfer(KM_NOSLEEP);
	if (buf->i2b_xfer == nullptr) {
		error = ENOMEM;
		goto destroy;
	}
	*out = buf;
	return 0;
// The labels fall through and undo the steps in reverse: a failed map creation enters at unmap and
// continues through free_mem and free_buf.
destroy:
	bus_dmamap_destroy(sc->sc_dmat, buf->i2b_dmamap);
unmap:
	bus_dmamem_unmap(sc->sc_dmat, buf->i2b_addr, size);
free_mem:
	bus_dmamem_free(sc->sc_dmat, buf->i2b_segs, buf->i2b_nsegs);
free_buf:
	kmem_free(buf, sizeof(*buf));
	return error;
}

// The record itself is freed last, because the calls before it read the map, segments and size
// from it.
void
s3c2440_i2s_free(struct s3c2440_i2s_buf *buf)
{
	struct s3c2440_i2s_softc *sc = buf->i2b_parent;
	s3c2440_dmac_free_xfer(buf->i2b_xfer);
	bus_dmamap_unload(sc->sc_dmat, buf->i2b_dmamap);
	bus_dmamap_destroy(sc->sc_dmat, buf->i2b_dmamap);
	bus_dmamem_unmap(sc->sc_dmat, buf->i2b_addr, buf->i2b_size);
	bus_dmamem_free(sc->sc_dmat, buf->i2b_segs, buf->i2b_nsegs);
	kmem_free(buf, sizeof(*buf));
}

int
s3c2440_i2s_output(struct s3c2440_i2s_buf *buf, void *block, int bsize, void (*cb)(void *),
    void *cb_cookie)
{
	return i2s_transfer(buf, block, bsize, cb, cb_cookie, true);
}

int
s3c2440_i2s_input(struct s3c2440_i2s_buf *buf, void *block, int bsize, void (*cb)(void *),
    void *cb_cookie)
{
	return i2s_transfer(buf, block, bsize, cb, cb_cookie, false);
}

// The transfer is stopped before the map is unloaded, so the controller is no longer using the
// memory when its mapping goes.
int
s3c2440_i2s_halt_output(struct s3c2440_i2s_buf *buf)
{
	s3c2440_dmac_abort_xfer(buf->i2b_xfer);
	bus_dmamap_unload(buf->i2b_parent->sc_dmat, buf->i2b_dmamap);
	return 0;
}

struct cfattach ssiis_ca = {
	"ssiis", {nullptr, nullptr}, sizeof(struct s3c2440_i2s_softc), DEV_PRIV_SEPARATE,
	s3c2440_i2s_match, s3c2440_i2s_attach, nullptr, nullptr, nullptr, nullptr,
};
