// The BCM2835's frame buffer: the one the firmware allocated, described
// in the device's properties by the board's device hook, mapped and
// handed to the generic frame buffer.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_util.h"
#include "dev/wsfb/genfbvar.h"

namespace {

// Attach takes the size and address that genfb_init leaves in the shared record, maps the pixels
// and gives genfb_attach two hooks. The ioctl hook answers the requests that depend on this chip
// and passes the others on; the mmap hook turns an offset into the physical page a user program
// maps. Both hooks rely on fields that attach fills before it registers them.
inline constexpr u_int WSDISPLAY_TYPE_VC4 = 56;
inline constexpr u_long WSDISPLAYIO_GET_BUSID = 0x40245765;
inline constexpr int WSDISPLAYIO_BUSTYPE_SOC = 2;

struct bcmgenfb_softc {
	struct genfb_controller sc_gen;	// first: genfb's cookie is this record
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	uint32_t sc_wstype;
};

int
bcmgenfb_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "fb") == 0;
}

int
bcmgenfb_ioctl(void *v, void *, u_long cmd, void *data, int, struct lwp *)
{
	auto *sc = (struct bcmgenfb_softc *)v;
	switch (cmd) {
	case WSDISPLAYIO_GTYPE:
		*(u_int *)data = sc->sc_wstype;
		return 0;
	case WSDISPLAYIO_GET_BUSID:
		// The request's first word is the bus type.
		*(uint32_t *)data = WSDISPLAYIO_BUSTYPE_SOC;
		return 0;
	case WSDISPLAYIO_GET_FBINFO: {
		auto *fbi = (struct wsdisplayio_fbinfo *)data;
		const int error = wsdisplayio_get_fbinfo(&sc->sc_gen.sc_console_screen.scr_ri, fbi);
		fbi->fbi_flags |= WSFB_VRAM_IS_RAM;
		return error;
	}
	}
	// Tells the caller that the command was not handled here, which is different from a failure.
	return EPASSTHROUGH;
}

paddr_t
bcmgenfb_mmap(void *v, void *, off_t off, int prot)
{
	auto *sc = (struct bcmgenfb_softc *)v;
	// Offsets count from the start of the frame buffer: with an sc_fbsize of 0x1000, 0xfff passes
	// and 0x1000 gives -1. The sign is tested first because the cast would lose it.
	if (off < 0 || (size_t)off >= sc->sc_gen.sc_fbsize)
		return (paddr_t)-1;
	return bcm2835_bs_mmap(nullptr, sc->sc_gen.sc_fboffset, off, prot,
	    BUS_SPACE_MAP_LINEAR | BUS_SPACE_MAP_PREFETCHABLE);
}

void
bcmgenfb_attach(device_t, device_t self, void *aux)
{
	auto *sc = (struct bcmgenfb_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	prop_dictionary_t dict = device_properties(self);
	bool console = false;

	sc->sc_gen.sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	// The default goes in before the lookup, whose result is ignored, so a missing property leaves
	// it standing.
	sc->sc_wstype = WSDISPLAY_TYPE_VC4;
	(void)prop_dictionary_get_uint32(dict, "wsdisplay_type", &sc->sc_wstype);
	(void)prop_dictionary_get_bool(dict, "is_console", &console);
	genfb_init(&sc->sc_gen);
	// Without a width or a size there is nothing to map, so the device stays attached but
	// registers no hooks.
	if (sc->sc_gen.sc_width == 0 || sc->sc_gen.sc_fbsize == 0) {
		aprint_normal(": disabled\n");
		return;
	}
	const int error = bus_space_map(sc->sc_iot, sc->sc_gen.sc_fboffset, sc->sc_gen.sc_fbsize,
	    BUS_SPACE_MAP_LINEAR | BUS_SPACE_MAP_PREFETCHABLE, &sc->sc_ioh);
	if (error != 0) {
		aprint_normal(": couldn't map framebuffer (%d)\n", error);
		return;
	}
	// genfb draws through a plain pointer, hence the linear mapping; the pointer has to be set
	// before genfb_attach.
	sc->sc_gen.sc_fbaddr = sc->sc_iot->bs_vaddr(sc->sc_iot->bs_cookie, sc->sc_ioh);
	static const struct genfb_ops ops = {bcmgenfb_ioctl, bcmgenfb_mmap, nullptr};
	if (console)
		aprint_normal(": switching to framebuffer console\n");
	else
		aprint_normal("\n");
	genfb_attach(&sc->sc_gen, &ops);
}

} // namespace

struct cfattach genfb_bcm2835_ca = {
	"genfb_bcm2835", {nullptr, nullptr}, sizeof(struct bcmgenfb_softc), DEV_PRIV_SEPARATE,
	bcmgenfb_match, bcmgenfb_attach, nullptr, nullptr, nullptr, nullptr,
};
