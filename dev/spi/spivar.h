#ifndef _DEV_SPI_SPIVAR_H_
#define _DEV_SPI_SPIVAR_H_

// The SPI bus between master controllers and the drivers of the devices
// on their slave selects: the controller's record, the handles the bus
// hands its children, and transfers as chains of chunks.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/device.h"

struct spi_transfer;

struct spi_controller {
	void	*sct_cookie;
	int	 sct_nslaves;
	int	(*sct_configure)(void *, int slave, int mode, int speed);
	int	(*sct_transfer)(void *, struct spi_transfer *);
};

struct spi_softc;

// One per slave select.
struct spi_handle {
	struct spi_softc *sh_sc;
	struct spi_controller *sh_controller;
	int	 sh_slave;
};

struct spi_softc {
	struct spi_controller sc_controller;
	int	 sc_mode;	// -1 until a device sets it
	int	 sc_speed;	// Hz; 0 until a device sets it
	int	 sc_nslaves;
	struct spi_handle *sc_slaves;
};

struct spi_chunk {
	struct spi_chunk *chunk_next;
	int	 chunk_count;
	uint8_t	*chunk_read;		// none: received bytes are dropped
	const uint8_t *chunk_write;	// none: zeros are sent
	uint8_t	*chunk_rptr;
	const uint8_t *chunk_wptr;
	int	 chunk_rresid;
	int	 chunk_wresid;
};

enum : int {
	SPI_F_DONE = 0x1,
	SPI_F_ERROR = 0x2,
};

struct spi_transfer {
	struct spi_chunk *st_chunks;
	SIMPLEQ_ENTRY(spi_transfer) st_chain;	// the controller's queue
	int	 st_flags;
	int	 st_errno;
	int	 st_slave;
	void	*st_private;
	void	(*st_done)(struct spi_transfer *);
	kmutex_t st_lock;
	kcondvar_t st_cv;
};

SIMPLEQ_HEAD(spi_transq, spi_transfer);

struct spi_attach_args {
	struct spi_handle *sa_handle;
};

// What a controller hands the bus it attaches.
struct spibus_attach_args {
	struct spi_controller *sba_controller;
};

enum : int { SPI_MODE_0 = 0, SPI_MODE_1 = 1, SPI_MODE_2 = 2, SPI_MODE_3 = 3 };

int	spibus_print(void *, const char *);
int	spi_print(void *, const char *);

// The bus device's own (the attachment and tests call them).
void	spi_attach_common(struct spi_softc *, const struct spi_controller *);
int	spi_slave_ok(const struct spi_softc *, int slave);
int	spi_search(device_t, cfdata_t, const int *, void *);

int	spi_configure(struct spi_handle *, int mode, int speed);
int	spi_transfer(struct spi_handle *, struct spi_transfer *);
void	spi_transfer_init(struct spi_transfer *);
void	spi_chunk_init(struct spi_chunk *, int count, const uint8_t *wbuf, uint8_t *rbuf);
void	spi_transfer_add(struct spi_transfer *, struct spi_chunk *);
void	spi_wait(struct spi_transfer *);
void	spi_done(struct spi_transfer *, int error);

int	spi_send(struct spi_handle *, int count, const uint8_t *);
int	spi_recv(struct spi_handle *, int count, uint8_t *);
int	spi_send_recv(struct spi_handle *, int scnt, const uint8_t *, int rcnt, uint8_t *);

#endif
