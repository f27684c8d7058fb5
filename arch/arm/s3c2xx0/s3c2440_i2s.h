/*
 * Declares the controller state, the sample buffer record and the calls on them. The setters take
 * an untyped pointer and return nothing, so only commit, disable and the clock getters give a
 * result back at that level. The buffer calls take a record that leads back to its controller
 * state through i2b_parent.
 */
#ifndef _ARM_S3C2XX0_S3C2440_I2S_H_
#define _ARM_S3C2XX0_S3C2440_I2S_H_

// The S3C2440's I2S controller for a codec glue attached below it: the
// bus clocks and format, and DMA-backed sample buffers.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/mutex.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"

// Separate bits, so both directions together fit in one int as 0x3.
enum : int { S3C2440_I2S_OUT = 0x1, S3C2440_I2S_IN = 0x2 };
enum : int { S3C2440_I2S_BUS_MSB = 1 };

struct s3c2440_i2s_softc {
	device_t		sc_dev;
	kmutex_t		*sc_intr_lock;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_i2s_ioh;
	bus_dma_tag_t		sc_dmat;
	int			sc_dir;
	unsigned int		sc_serial_clock;	// fs
	unsigned int		sc_master_clock;	// fs
	unsigned int		sc_sample_width;
	unsigned int		sc_bus_format;
	bus_dma_segment_t	sc_dr;			// the FIFO register
};

struct s3c2440_i2s_buf {
	struct s3c2440_i2s_softc *i2b_parent;
	size_t			i2b_size;
	void			*i2b_addr;
	// Room for at most two segments; i2b_nsegs tells how many are in use.
	bus_dma_segment_t	i2b_segs[2];
	int			i2b_nsegs;
	bus_dmamap_t		i2b_dmamap;
	struct dmac_xfer	*i2b_xfer;
	// Has the same type as the callback argument of output and input; i2b_cb_cookie matches the
	// pointer after it.
	void			(*i2b_cb)(void *);
	void			*i2b_cb_cookie;
};

int	s3c2440_i2s_print(void *, const char *);
void	s3c2440_i2s_set_intr_lock(void *, kmutex_t *);
void	s3c2440_i2s_set_direction(void *, int);
void	s3c2440_i2s_set_sample_rate(void *, int);
void	s3c2440_i2s_set_sample_width(void *, int);
void	s3c2440_i2s_set_bus_format(void *, int);
int	s3c2440_i2s_commit(void *);
int	s3c2440_i2s_disable(void *);
int	s3c2440_i2s_get_master_clock(void *);
int	s3c2440_i2s_get_serial_clock(void *);
int	s3c2440_i2s_alloc(void *, int, size_t, int, struct s3c2440_i2s_buf **);
void	s3c2440_i2s_free(struct s3c2440_i2s_buf *);
int	s3c2440_i2s_output(struct s3c2440_i2s_buf *, void *, int, void (*)(void *), void *);
int	s3c2440_i2s_input(struct s3c2440_i2s_buf *, void *, int, void (*)(void *), void *);
int	s3c2440_i2s_halt_output(struct s3c2440_i2s_buf *);

#endif
