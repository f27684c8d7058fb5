// The S3C2410's external interrupts 4-19 (the bus ssextio): the two
// cascaded main sources hold each event masked until a soft interrupt
// has served it, so an interrupt that fires again meanwhile is served
// once.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

// Serves external interrupts in two stages. ssextio_cascaded_intr runs at IPL_HIGH, masks the
// events it finds and schedules a soft interrupt for each; ssextio_softintr acknowledges and
// unmasks the event, then calls the driver's handler at its own level. Both stages and
// s3c2410_extint_establish share the two mask words, changing them with IRQs disabled. The bus
// must attach before a driver establishes a cascaded interrupt.
constexpr int EXTINT_CASCADE_MIN = 4;
constexpr int EXTINT_MAX = 19;

struct ssextio_handler {
	int	(*func)(void *);
	void	*cookie;
	void	*sh;
	int	level;
};

struct ssextio_softc {
	device_t		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	// Events the first stage has seen and the soft interrupt has not yet acknowledged.
	uint32_t		sc_pending;
	// A set bit means no handler is established. The hardware mask is this word ORed with
	// sc_pending, so either reason keeps a line quiet.
	uint32_t		sc_mask;
	// Indexed from the first cascaded interrupt: number 9 uses entry 5.
	struct ssextio_handler	sc_handler[EXTINT_MAX - EXTINT_CASCADE_MIN + 1];
};

struct ssextio_softc *ssextio_softc;

inline uint32_t
disable_irq(void)
{
	return hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
}

inline void
restore_interrupts(uint32_t old)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
}

inline void
write_eintmask(struct ssextio_softc *sc)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, GPIO_EINTMASK, sc->sc_pending | sc->sc_mask);
}

int
ssextio_cascaded_intr(void *cookie)
{
	struct ssextio_softc *sc = ssextio_softc;
	// Cookie 1 selects bits 4 to 7, cookie 2 bits 8 to 23. Bits 20 to 23 have no handler entry,
	// but they stay set in sc_mask and so are filtered out below.
	const uint32_t sel = cookie == (void *)1 ? 0xf0u :
	    cookie == (void *)2 ? 0xffff00u : 0u;
	if (sel == 0)
		panic("Bad cookie for %s", "ssextio_cascaded_intr");
	const uint32_t s = disable_irq();
	const uint32_t bits = bus_space_read_4(sc->sc_iot, sc->sc_ioh, GPIO_EINTPEND) &
	    ~sc->sc_mask & sel;
	sc->sc_pending |= bits;
	write_eintmask(sc);
	restore_interrupts(s);
	for (int i = EXTINT_CASCADE_MIN; i <= EXTINT_MAX; i++) {
		if ((bits & (1u << i)) == 0)
			continue;
		KASSERTMSG(ssextio_softc->sc_handler[i - EXTINT_CASCADE_MIN].sh != nullptr,
		    "ssextio_softc->sc_handler[i-EXTINT_CASCADE_MIN].sh != NULL");
		softint_schedule(sc->sc_handler[i - EXTINT_CASCADE_MIN].sh);
	}
	return 1;
}

void
ssextio_softintr(void *arg)
{
	struct ssextio_softc *sc = ssextio_softc;
	struct ssextio_handler *h = (struct ssextio_handler *)arg;
	// The entry's position gives the number back: entry 5 is interrupt 9.
	const int extint = (int)(h - sc->sc_handler) + EXTINT_CASCADE_MIN;
	const uint32_t s = disable_irq();
	// Writing a one clears the pending bit. This precedes the unmasking, or the event just taken
	// would interrupt again as if new.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, GPIO_EINTPEND, 1u << extint);
	sc->sc_pending &= ~(1u << extint);
	write_eintmask(sc);
	restore_interrupts(s);
	const int old = curcpu()->ci_cpl;
	// The level is only ever raised; a handler established below the current level runs at the
	// current one.
	if (old < h->level)
		(void)_splraise(h->level);
	(void)(*h->func)(h->cookie);
	splx(old);
}

int
ssextio_match(device_t, cfdata_t, void *)
{
	// The interrupt routines find their state through the one global, so a second instance is
	// refused.
	return ssextio_softc == nullptr;
}

int
ssextio_print(void *aux, const char *)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	if (sa->sa_addr != 0)
		aprint_normal(" addr 0x%lx", (u_long)sa->sa_addr);
	if (sa->sa_intr > 0)
		aprint_normal(" intr %d", sa->sa_intr);
	return UNCONF;
}

int
ssextio_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct s3c2xx0_attach_args sa = {};
	sa.sa_sc = (struct s3c2xx0_softc *)ssextio_softc;
	sa.sa_iot = s3c2xx0_softc->sc_iot;
	sa.sa_addr = (bus_addr_t)(u_int)cf->cf_loc[SSEXTIOCF_ADDR];
	sa.sa_size = (bus_size_t)(u_int)cf->cf_loc[SSEXTIOCF_SIZE];
	sa.sa_intr = cf->cf_loc[SSEXTIOCF_INTR];
	sa.sa_index = -1;
	sa.sa_dmat = s3c2xx0_softc->sc_dmat;
	if (config_match(parent, cf, &sa) > 0)
		config_attach(parent, cf, &sa, ssextio_print);
	// Zero keeps the configuration search going to the next child.
	return 0;
}

void
ssextio_attach(device_t, device_t self, void *)
{
	struct ssextio_softc *sc = (struct ssextio_softc *)device_private(self);
	ssextio_softc = sc;
	sc->sc_dev = self;
	aprint_normal("\n");
	sc->sc_iot = s3c2xx0_softc->sc_iot;
	sc->sc_ioh = s3c2xx0_softc->sc_gpio_ioh;
	sc->sc_pending = 0;
	// With all bits set, the cascaded handler ignores every event until a driver establishes it.
	// This and the global pointer must be in place before the two main sources are hooked up.
	sc->sc_mask = ~0u;
	(void)s3c24x0_intr_establish(S3C2410_INT_EXT4_7, IPL_HIGH, IST_NONE,
	    ssextio_cascaded_intr, (void *)1);
	(void)s3c24x0_intr_establish(S3C2410_INT_EXT8_23, IPL_HIGH, IST_NONE,
	    ssextio_cascaded_intr, (void *)2);
	// Children come last, since attaching one may call s3c2410_extint_establish.
	config_search_ia(ssextio_search, self, "ssextio", nullptr);
}

} // namespace

void *
s3c2410_extint_establish(int extint, int level, int type, int (*func)(void *), void *cookie)
{
	if (extint < 0 || extint > EXTINT_MAX)
		panic("Bad interrupt no for extio");
	// Interrupts 0 to 3 have main sources of their own and need neither the mask words nor a soft
	// interrupt.
	if (extint < EXTINT_CASCADE_MIN)
		return s3c24x0_intr_establish(extint, level, type, func, cookie);
	struct ssextio_softc *sc = ssextio_softc;
	struct ssextio_handler *h = &sc->sc_handler[extint - EXTINT_CASCADE_MIN];
	void *sh = softint_establish(SOFTINT_SERIAL, ssextio_softintr, h);
	const uint32_t s = disable_irq();
	// The entry is filled in before the line is unmasked, because the first stage asserts that sh
	// is set.
	h->func = func;
	h->cookie = cookie;
	h->level = level;
	h->sh = sh;
	(*s3c24x0_setup_extint)(extint, type);
	// Drops any event latched before or during the change of trigger type, so the handler does not
	// start with a stale one.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, GPIO_EINTPEND, 1u << extint);
	sc->sc_mask &= ~(1u << extint);
	write_eintmask(sc);
	restore_interrupts(s);
	return h;
}

struct cfattach ssextio_ca = {
	"ssextio", {nullptr, nullptr}, sizeof(struct ssextio_softc), DEV_PRIV_SEPARATE,
	ssextio_match, ssextio_attach, nullptr, nullptr, nullptr, nullptr,
};
