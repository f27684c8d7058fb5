// The Realtek RTL8019's media: chosen and reported through its
// configuration registers in page 3, which take writes only while the
// 9346 command register enables them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000_media.h"

namespace {

// These offsets mean the configuration registers only while page 3 is selected, so the functions
// below switch to it first and select page 0 again before they return.
enum : int {
	RTL_P3_9346CR = 1,
	RTL_P3_CONFIG0 = 3,
	RTL_P3_CONFIG2 = 5,
	RTL_P3_CONFIG3 = 6,
};
enum : uint8_t {
	RTL_9346CR_CONFIG_WRITE = 0xC0,
	RTL_CONFIG0_BNC = 0x04,
	RTL_CONFIG2_MEDIA = 0xC0,	// 0 auto, 0x40 10BASE-T, 0x80/0xC0 10BASE2
	RTL_CONFIG2_10T = 0x40,
	RTL_CONFIG3_FUDUP = 0x40,
};
constexpr int MEDIA_AUTO = IFM_ETHER | IFM_AUTO, MEDIA_10T = IFM_ETHER | IFM_10_T,
	MEDIA_10T_FDX = IFM_ETHER | IFM_10_T | IFM_FDX, MEDIA_10_2 = IFM_ETHER | IFM_10_2;

uint8_t
run_bit(struct dp8390_softc *sc)
{
	return (sc->ec.ec_if.if_flags & IFF_RUNNING) ? ED_CR_STA : ED_CR_STP;
}

// The page bits share the command register with the start and stop bits. Recomputing the run bit
// from IFF_RUNNING on each switch keeps a running chip running and a stopped one stopped.
void
page(struct dp8390_softc *sc, uint8_t which)
{
	NIC_PUT(sc, ED_P0_CR, (uint8_t)(sc->cmd_bits | which | run_bit(sc)));
}

} // namespace

void
rtl80x9_media_init(struct dp8390_softc *sc)
{
	aprint_normal_dev(sc->dev, "10base2, 10baseT, 10baseT-FDX, auto, default ");
	NIC_PUT(sc, ED_P0_CR, ED_CR_PAGE_3);
	const uint8_t conf2 = NIC_GET(sc, RTL_P3_CONFIG2);
	const uint8_t conf3 = NIC_GET(sc, RTL_P3_CONFIG3);
	aprint_normal("[0x%02x 0x%02x] ", conf2, conf3);
	int defmedia;
	// Two values, 0x80 and 0xC0, mean 10BASE2 and both land in the default case. Duplex is looked
	// at for 10BASE-T alone.
	switch (conf2 & RTL_CONFIG2_MEDIA) {
	case RTL_CONFIG2_10T:
		if (conf3 & RTL_CONFIG3_FUDUP) {
			defmedia = MEDIA_10T_FDX;
			aprint_normal("10baseT-FDX\n");
		} else {
			defmedia = MEDIA_10T;
			aprint_normal("10baseT\n");
		}
		break;
	case 0:
		defmedia = MEDIA_AUTO;
		aprint_normal("auto\n");
		break;
	default:
		defmedia = MEDIA_10_2;
		aprint_normal("10base2\n");
		break;
	}
	NIC_PUT(sc, ED_P0_CR, ED_CR_PAGE_0);
	ifmedia_init(&sc->mii.mii_media, 0, dp8390_mediachange, dp8390_mediastatus);
	static const int media[] = {MEDIA_AUTO, MEDIA_10T, MEDIA_10T_FDX, MEDIA_10_2};
	for (int m : media)
		ifmedia_add(&sc->mii.mii_media, m, 0, nullptr);
	ifmedia_set(&sc->mii.mii_media, defmedia);
}

int
rtl80x9_mediachange(struct dp8390_softc *sc)
{
	// init_card, run by the reset, applies the chosen medium.
	dp8390_reset(sc);
	return 0;
}

// The BNC bit is tested first, since the duplex bit tells the two 10BASE-T forms apart and says
// nothing about coax.
void
rtl80x9_mediastatus(struct dp8390_softc *sc, struct ifmediareq *req)
{
	page(sc, ED_CR_PAGE_3);
	if (NIC_GET(sc, RTL_P3_CONFIG0) & RTL_CONFIG0_BNC)
		req->ifm_active = MEDIA_10_2;
	else
		req->ifm_active = (NIC_GET(sc, RTL_P3_CONFIG3) & RTL_CONFIG3_FUDUP) ?
		    MEDIA_10T_FDX : MEDIA_10T;
	page(sc, ED_CR_PAGE_0);
}

void
rtl80x9_init_card(struct dp8390_softc *sc)
{
	// Before a medium has been set ifm_cur is null, and autoselect stands in.
	const int media = sc->mii.mii_media.ifm_cur != nullptr ?
	    sc->mii.mii_media.ifm_cur->ifm_media : MEDIA_AUTO;
	page(sc, ED_CR_PAGE_3);
	// The writes to CONFIG2 and CONFIG3 must fall between this write and the one that puts 0 back;
	// outside that span the registers refuse them.
	NIC_PUT(sc, RTL_P3_9346CR, RTL_9346CR_CONFIG_WRITE);
	uint8_t conf2 = NIC_GET(sc, RTL_P3_CONFIG2) & (uint8_t)~RTL_CONFIG2_MEDIA;
	if ((media & ~IFM_FDX) == MEDIA_10_2)
		conf2 |= RTL_CONFIG2_MEDIA;
	NIC_PUT(sc, RTL_P3_CONFIG2, conf2);
	// Read, change one bit, write back: the other bits of CONFIG3 keep their values.
	uint8_t conf3 = NIC_GET(sc, RTL_P3_CONFIG3);
	if (media & IFM_FDX)
		conf3 |= RTL_CONFIG3_FUDUP;
	else
		conf3 &= (uint8_t)~RTL_CONFIG3_FUDUP;
	NIC_PUT(sc, RTL_P3_CONFIG3, conf3);
	NIC_PUT(sc, RTL_P3_9346CR, 0);
	page(sc, ED_CR_PAGE_0);
}
