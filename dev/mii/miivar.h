#ifndef _DEV_MII_MIIVAR_H_
#define _DEV_MII_MIIVAR_H_

// The bus between a wired Ethernet controller and its PHYs: the
// controller's side (the register routines it supplies, the media list
// built from its PHYs) and the PHY drivers' side (their operation table
// and the shared routines that follow the standard registers).

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "net/if_media.h"

struct ifnet;
struct mii_softc;

typedef int (*mii_readreg_t)(device_t, int, int);
typedef void (*mii_writereg_t)(device_t, int, int, int);
typedef void (*mii_statchg_t)(device_t);

struct mii_data {
	struct ifmedia	 mii_media;
	struct ifnet	*mii_ifp;
	int		 mii_flags;
	LIST_HEAD(, mii_softc) mii_phys;
	int		 mii_instance;
	int		 mii_media_status;
	int		 mii_media_active;
	mii_readreg_t	 mii_readreg;
	mii_writereg_t	 mii_writereg;
	mii_statchg_t	 mii_statchg;
};

enum : int { MIIF_INITDONE = 0x01 };

struct mii_phy_funcs {
	int	(*pf_service)(struct mii_softc *, struct mii_data *, int);
	void	(*pf_status)(struct mii_softc *);
	void	(*pf_reset)(struct mii_softc *);
};

struct mii_softc {
	device_t	 mii_dev;
	LIST_ENTRY(mii_softc) mii_list;
	int		 mii_phy;
	int		 mii_offset;
	int		 mii_inst;
	const struct mii_phy_funcs *mii_funcs;
	struct mii_data	*mii_pdata;
	int		 mii_flags;
	int		 mii_capabilities;
	int		 mii_extcapabilities;
	int		 mii_ticks;
	int		 mii_anegticks;
	callout_t	 mii_nway_ch;
	int		 mii_media_active;
	int		 mii_media_status;
};

enum : int {
	MIIF_NOISOLATE = 0x0002, MIIF_NOLOOP = 0x0004, MIIF_DOINGAUTO = 0x0008,
	MIIF_AUTOTSLEEP = 0x0010, MIIF_HAVEFIBER = 0x0020, MIIF_HAVE_GTCR = 0x0040,
	MIIF_IS_1000X = 0x0080, MIIF_DOPAUSE = 0x0100, MIIF_IS_HPNA = 0x0200,
	MIIF_FORCEANEG = 0x0400, MIIF_INHERIT_MASK = 0x16,
};

enum : int { MII_TICK = 1, MII_MEDIACHG = 2, MII_POLLSTAT = 3, MII_DOWN = 4 };

struct mii_attach_args {
	struct mii_data	*mii_data;
	int		 mii_phyno;
	int		 mii_id1;
	int		 mii_id2;
	int		 mii_capmask;
	int		 mii_flags;
};

struct mii_phydesc {
	uint32_t	 mpd_oui;
	uint32_t	 mpd_model;
	const char	*mpd_name;
};

struct mii_media {
	int	mm_bmcr;
	int	mm_anar;
	int	mm_gtcr;
};
enum : int { MII_NMEDIA = 10, MII_MEDIA_AUTO = 10 };
extern const struct mii_media mii_media_table[MII_NMEDIA];

// Media words beyond the interface layer's own.
constexpr int IFM_10_T = 3, IFM_100_TX = 6, IFM_100_T4 = 8, IFM_1000_SX = 11,
	IFM_1000_T = 16, IFM_HPNA_1 = 17, IFM_MANUAL = 1;
constexpr int IFM_10_2 = 4, IFM_10_5 = 5, IFM_100_FX = 7, IFM_10_FL = 13, IFM_2500_SX = 21;
constexpr int IFM_ETH_MASTER = 0x100, IFM_ETH_RXPAUSE = 0x200, IFM_ETH_TXPAUSE = 0x400;
constexpr int IFM_FDX = 0x100000, IFM_HDX = 0x200000, IFM_FLOW = 0x400000,
	IFM_LOOP = 0x08000000;
constexpr int IFM_IMASK_SHIFT = 28;
constexpr int IFM_AVALID = 0x1, IFM_ACTIVE = 0x2;
#define IFM_INST(m)	(((unsigned)(m) >> IFM_IMASK_SHIFT) & 0xF)
#define IFM_SUBTYPE(m)	((m) & IFM_TMASK)
#define IFM_MAKEWORD(t, s, o, i) ((t) | (s) | (o) | ((i) << IFM_IMASK_SHIFT))

#define PHY_READ(p, r) \
	((*(p)->mii_pdata->mii_readreg)(device_parent((p)->mii_dev), (p)->mii_phy, (r)))
#define PHY_WRITE(p, r, v) \
	((*(p)->mii_pdata->mii_writereg)(device_parent((p)->mii_dev), (p)->mii_phy, (r), (v)))

#define MII_OUI(id1, id2)	mii_oui((id1), (id2))
#define MII_MODEL(id2)		(((id2) >> 4) & 0x3F)
#define MII_REV(id2)		((id2) & 0xF)

// Controller side.
void	mii_attach(device_t, struct mii_data *, int, int, int, int);
void	mii_detach(struct mii_data *, int, int);
int	mii_mediachg(struct mii_data *);
void	mii_tick(struct mii_data *);
void	mii_pollstat(struct mii_data *);
void	mii_down(struct mii_data *);
int	mii_ifmedia_change(struct mii_data *);
int	mii_anar(int);
int	ether_mediachange(struct ifnet *);
void	ether_mediastatus(struct ifnet *, struct ifmediareq *);

// PHY-driver side.
uint32_t mii_oui(int, int);
const struct mii_phydesc *mii_phy_match(const struct mii_attach_args *,
	    const struct mii_phydesc *);
void	mii_phy_reset(struct mii_softc *);
int	mii_phy_auto(struct mii_softc *, int);
void	mii_phy_setmedia(struct mii_softc *);
int	mii_phy_tick(struct mii_softc *);
void	mii_phy_down(struct mii_softc *);
void	mii_phy_status(struct mii_softc *);
void	mii_phy_update(struct mii_softc *, int);
void	mii_phy_add_media(struct mii_softc *);
void	mii_phy_delete_media(struct mii_softc *);
int	mii_phy_flowstatus(struct mii_softc *);
int	mii_phy_detach(device_t, int);
int	mii_phy_activate(device_t, devact_t);
bool	mii_phy_resume(device_t, const pmf_qual_t *);
int	mii_print(void *, const char *);

// What the table drivers share: the record filled from the attach
// arguments with flags, the driver's reset, the capabilities (register 15
// too for gigabit parts) and the media printed; the same after the
// ": NAME, rev. N" line of the table entry; and the command routine of
// the standard drivers (tick_auto_only: a tick does nothing unless
// "auto" is selected).
void	mii_phy_attach_common(struct mii_softc *, device_t, const struct mii_attach_args *,
	    const struct mii_phy_funcs *, int flags, bool gigabit);
void	mii_phy_std_attach(device_t, const struct mii_attach_args *,
	    const struct mii_phydesc *, const struct mii_phy_funcs *, bool gigabit);
int	mii_phy_std_service(struct mii_softc *, struct mii_data *, int cmd,
	    bool tick_auto_only = false);

// The frame of the vendor status decodings: the media status valid (and
// active with link), isolation ("none", status 0), loopback, and fixed
// media (the selected word). True when negotiation is on and the caller
// decodes what it resolved.
bool	mii_phy_status_frame(struct mii_softc *, bool link);

// The generic status decoding from the standard registers.
void	ukphy_status(struct mii_softc *);

// The Marvell 88E1000-series driver's operations and its match on attach
// arguments (10, or 0 for a PHY it does not drive).
extern const struct mii_phy_funcs makphy_funcs;
int	makphy_match_args(const struct mii_attach_args *);

// Descriptions of known PHYs (the "miiverbose" module).
extern const char *(*mii_get_descr)(int, int);
extern int mii_verbose_loaded;
const char *mii_get_descr_stub(int, int);
const char *mii_get_descr_real(int, int);
void	mii_load_verbose(void);
int	miiverbose_modcmd(int, void *);

#endif
