#ifndef _DEV_IC_SMC91CXXVAR_H_
#define _DEV_IC_SMC91CXXVAR_H_

// The SMC91C9x/91C1xx core: the soft state a front end fills (register
// window, hooks, flags) before smc91cxx_attach, and the core's entries.
// The front end registers smc91cxx_intr (or its own wrapper of it) as the
// chip's interrupt handler.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

struct smc91cxx_softc {
	device_t		sc_dev;
	struct ethercom		sc_ec;
	struct mii_data		sc_mii;		// its first member is the media record
	callout_t		sc_mii_callout;
	bus_space_tag_t		sc_bst;
	bus_space_handle_t	sc_bsh;
	int			(*sc_enable)(struct smc91cxx_softc *);
	void			(*sc_disable)(struct smc91cxx_softc *);
	uint32_t		sc_flags;
	uint8_t			sc_chipid;
	uint8_t			sc_internal_phy;
	uint8_t			sc_intmask;
	uint8_t			sc_txpacketno;
	krndsource_t		rnd_source;
	// The last "successful packet caused TX interrupt" message.
	struct timeval		sc_txintr_last;
};

enum : uint32_t {
	SMC_FLAGS_ENABLED = 0x0001,
	SMC_FLAGS_ATTACHED = 0x0002,
	SMC_FLAGS_HAS_MII = 0x0004,
	SMC_FLAGS_32BIT_READ = 0x0008,
};

#define SMC_IS_ENABLED(sc) (((sc)->sc_flags & SMC_FLAGS_ENABLED) != 0)

// Names by chip identifier (bits 4-7 of the revision register); null
// where the identifier names no chip.
extern const char *const smc91cxx_idstrs[16];

void	smc91cxx_attach(struct smc91cxx_softc *sc, const uint8_t *enaddr);
int	smc91cxx_intr(void *arg);
int	smc91cxx_enable(struct smc91cxx_softc *sc);
void	smc91cxx_disable(struct smc91cxx_softc *sc);
int	smc91cxx_activate(device_t self, devact_t act);
int	smc91cxx_detach(device_t self, int flags);
void	smc91cxx_init(struct smc91cxx_softc *sc);
void	smc91cxx_stop(struct smc91cxx_softc *sc);
void	smc91cxx_reset(struct smc91cxx_softc *sc);
void	smc91cxx_start(struct ifnet *ifp);
int	smc91cxx_ioctl(struct ifnet *ifp, u_long cmd, void *data);
void	smc91cxx_watchdog(struct ifnet *ifp);
int	smc91cxx_set_media(struct smc91cxx_softc *sc, int media);
int	smc91cxx_mediachange(struct ifnet *ifp);
void	smc91cxx_mediastatus(struct ifnet *ifp, struct ifmediareq *req);
int	smc91cxx_mii_readreg(device_t self, int phy, int reg);
void	smc91cxx_mii_writereg(device_t self, int phy, int reg, int val);
void	smc91cxx_statchg(device_t self);

#endif
