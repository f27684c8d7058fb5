// The Marvell SATA host controller: controller, host-controller and port
// records.
#ifndef _DEV_IC_MVSATAVAR_H_
#define _DEV_IC_MVSATAVAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"

// Lays out the records that describe one controller and ties them together by pointers. The softc
// embeds two host-controller records, each of which points back to it and on to its ports, and a
// port points back to its host controller, so code holding a port can reach the whole device. A
// port also keeps its queue memory with the DMA maps, its copies of the queue pointers and a table
// of the transfers in its request slots.
constexpr int MVSATA_EDMAQ_LEN = 32;
// Wraps by masking, which needs a queue length that is a power of two: slot 30 gives 31, and slot
// 31 gives 32 & 31 = 0.
constexpr int MVSATA_EDMAQ_INC(int i) { return (i + 1) & (MVSATA_EDMAQ_LEN - 1); }
constexpr int MVSATA_MAX_SEGS = 16;
// Sixteen segments of one 16-byte ePRD each, so a command's table takes at most 256 bytes.
constexpr size_t MVSATA_EPRD_MAX_SIZE = 16 * MVSATA_MAX_SEGS;

enum { nodma = 0, dma = 1, queued = 2, ncq = 3 };
enum { gen_unknown = 0, gen1 = 1, gen2 = 2, gen2e = 3 };

struct mvsata_softc;
struct mvsata_hc;

struct mvsata_port {
	struct ata_channel port_ata_channel;
	int		 port;
	struct mvsata_hc *port_hc;
	int		 port_edmamode;
	int		 port_prev_erqqop;	// request-queue out index last seen
	// What the driver last wrote to the request queue's in pointer and
	// the response queue's out pointer: the engine never moves them.
	uint32_t	 port_reqqip;
	uint32_t	 port_resqop;
	u_int		 port_qreset;		// queue-pointer resets so far
	int		 port_quetagidx;	// the next request slot
	bus_dma_tag_t	 port_dmat;
	void		*port_crqb;
	bus_dmamap_t	 port_crqb_dmamap;
	void		*port_crpb;
	bus_dmamap_t	 port_crpb_dmamap;
	void		*port_eprd;
	bus_dmamap_t	 port_eprd_dmamap;
	// Indexed by request slot, hence one entry for each of the 32 queue places; it links a slot to
	// its transfer, its data map and its own piece of the ePRD memory.
	struct {
		struct ata_xfer *xfer;
		bus_dmamap_t	 data_dmamap;
		bus_size_t	 eprd_offset;
		void		*eprd;
	} port_reqtbl[MVSATA_EDMAQ_LEN];
	bus_space_tag_t	 port_iot;
	bus_space_handle_t port_ioh;
	bus_space_handle_t port_sata_scontrol, port_sata_serror, port_sata_sstatus;
	struct ata_xferq port_ata_queue;
	int		 _fix_phy_param_pre_amps;
	void		(*_fix_phy)(struct mvsata_port *);
};

struct mvsata_hc {
	int		 hc;
	struct mvsata_softc *hc_sc;
	bus_space_tag_t	 hc_iot;
	bus_space_handle_t hc_ioh;
	struct mvsata_port *hc_ports[8];
};

struct mvsata_product {
	int	vendor, model, hc, port, generation, flags;
};

struct mvsata_softc {
	struct wdc_ctlr	 sc_wdcdev;
	int		 sc_model;
	int		 sc_rev;
	int		 sc_gen;
	int		 sc_hc;
	int		 sc_port;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t	 sc_dmat;
	struct wdc_regset *sc_wdc_regs;
	struct ata_channel *sc_ata_channels[8];
	struct mvsata_hc sc_hcs[2];
	int		 sc_flags;
	bool		 sc_parent_pci;
	void	(*sc_edma_setup_crqb)(struct mvsata_port *, int, int, struct ata_bio *);
	void	(*sc_enable_intr)(struct mvsata_port *, int);
};

extern const struct mvsata_product mvsata_products[7];
extern const struct ata_bustype mvsata_ata_bustype;

int	mvsata_attach(struct mvsata_softc *, const struct mvsata_product *,
	    int (*)(struct mvsata_softc *), int (*)(struct mvsata_softc *), int);
int	mvsata_intr(struct mvsata_hc *);
int	mvsata_error(struct mvsata_port *);
void	mvsata_edma_config(struct mvsata_port *, int);
void	mvsata_edma_enable(struct mvsata_port *);
int	mvsata_edma_disable(struct mvsata_port *, int, int);
void	mvsata_edma_reset_qptr(struct mvsata_port *);
void	mvsata_hreset_port(struct mvsata_port *);
void	mvsata_setup_channel(struct ata_channel *);
int	mvsata_edma_handle(struct mvsata_port *, struct ata_xfer *);

#endif
