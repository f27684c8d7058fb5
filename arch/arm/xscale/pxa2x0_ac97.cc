// The PXA2x0's AC'97 controller: the primary codec's host for the codec
// layer, and the audio device, 16-bit stereo PCM moved by looping DMA
// transfers over one ring buffer per direction.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/audioio.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/ic/ac97reg.h"
#include "dev/ic/ac97var.h"
#include "arch/arm/xscale/pxa2x0_ac97var.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"

namespace {

// Serves two callers through one softc: the codec layer, which reaches codec registers through
// sc_host_if, and the audio layer, which comes in through acu_hw_if. The link is up only between
// open and close, and sc_in_reset tells the codec routines which state holds. A ring from
// acu_malloc is started by acu_trigger, reports each block through the loop-segment callbacks, and
// is stopped by acu_halt. The fields sc_txdma and sc_rxdma name the running ring of each
// direction, null when idle. The spin lock sc_intr_lock covers codec accesses, halts, the
// interrupt handler and the audio layer's callbacks.
constexpr int ACU_IPL = IPL_SCHED;	// the audio interrupt level
constexpr int CODEC_WAIT_US = 5000;
constexpr uint32_t CPU_GEN_MASK = 0xe000, CPU_GEN_PXA25X = 0x2000;

// The list ends at pin -1, which is what the loop in pxaacu_match looks for.
const struct pxa2x0_gpioconf pxa25x_pxaacu_gpioconf[] = {
	{28, GPIO_ALT_FN_1_IN}, {29, GPIO_ALT_FN_1_IN}, {30, GPIO_ALT_FN_2_OUT},
	{31, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_pxaacu_gpioconf[] = {
	{28, GPIO_ALT_FN_1_IN}, {29, GPIO_ALT_FN_1_IN}, {30, GPIO_ALT_FN_2_OUT},
	{31, GPIO_ALT_FN_2_OUT}, {-1, 0},
};

// The one format the hardware side takes: 16-bit little-endian stereo. The 0 before the rates
// marks them as the ends of a continuous range, not a list of two.
const struct audio_format acu_formats[] = {
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2, 3, 0,
	    {4000, 48000}},
};

const struct audio_device acu_device = {"PXA250 AC97", "", "acu"};

uint32_t
acu_reg_read(struct acu_softc *sc, bus_size_t reg)
{
	return bus_space_read_4(sc->sc_bust, sc->sc_bush, reg);
}

void
acu_reg_write(struct acu_softc *sc, bus_size_t reg, uint32_t val)
{
	bus_space_write_4(sc->sc_bust, sc->sc_bush, reg, val);
}

// Waits for a global-status bit, then clears it; false on time-out.
bool
acu_wait_gsr(struct acu_softc *sc, uint32_t bit)
{
	// Polls about once a microsecond, so a missing bit costs some 5 ms of busy waiting, often with
	// sc_intr_lock held.
	for (int i = 0; i < CODEC_WAIT_US; i++) {
		if (acu_reg_read(sc, AC97_GSR) & bit) {
			acu_reg_write(sc, AC97_GSR, bit);
			return true;
		}
		delay(1);
	}
	return false;
}

// Caller holds sc_intr_lock: the codec ready and the channel claimed.
bool
acu_claim(struct acu_softc *sc)
{
	if (!(acu_reg_read(sc, AC97_GSR) & AC97_GSR_PCR))
		return false;
	// The read of CAR is itself the claim, and a clear CAIP bit means the channel was free. After
	// success the caller must write 0 to CAR to give it back; after a refusal it must not, since
	// someone else holds it.
	return (acu_reg_read(sc, AC97_CAR) & AC97_CAR_CAIP) == 0;
}

int
acu_codec_attach(void *arg, struct ac97_codec_if *codec_if)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	sc->sc_codec_if = codec_if;
	return 0;
}

// Returns 0 with the value in *val, or 1 if the link is off, the channel cannot be claimed, a wait
// times out or the codec does not answer. On a 1, *val is not to be used, though it may have been
// written.
int
acu_codec_read(void *arg, uint8_t reg, uint16_t *val)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	if (sc->sc_in_reset)
		return 1;
	mutex_spin_enter(&sc->sc_intr_lock);
	if (!acu_claim(sc)) {
		mutex_spin_exit(&sc->sc_intr_lock);
		return 1;
	}
	// Codec registers are numbered in steps of two but lie 4 bytes apart here, so register 0x2c is
	// at AC97_PRIAUDIO + 0x58.
	const bus_size_t r = AC97_PRIAUDIO + 2u * reg;
	int error = 1;
	// Clears leftovers of an earlier access; a stale SDONE would end the first wait too early, and
	// a stale RDCS would look like a codec that did not answer.
	acu_reg_write(sc, AC97_GSR, AC97_GSR_SDONE | AC97_GSR_RDCS);
	// The first read only starts the access on the link; the second
	// tells whether the codec answered, the third hands the value.
	(void)acu_reg_read(sc, r);
	if (acu_wait_gsr(sc, AC97_GSR_SDONE)) {
		(void)acu_reg_read(sc, r);
		if (acu_wait_gsr(sc, AC97_GSR_SDONE) &&
		    !(acu_reg_read(sc, AC97_GSR) & AC97_GSR_RDCS)) {
			*val = (uint16_t)acu_reg_read(sc, r);
			if (acu_wait_gsr(sc, AC97_GSR_SDONE))
				error = 0;
		}
	}
	// Reached after a time-out too, so a failed read does not leave the channel claimed and block
	// later accesses.
	acu_reg_write(sc, AC97_CAR, 0);
	mutex_spin_exit(&sc->sc_intr_lock);
	delay(10);
	return error;
}

// Fails only when the channel cannot be claimed. The wait for CDONE holds back the release of the
// channel, but its outcome is not reported.
int
acu_codec_write(void *arg, uint8_t reg, uint16_t val)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	// With the link off the codec layer's shadow keeps the value.
	if (sc->sc_in_reset)
		return 0;
	mutex_spin_enter(&sc->sc_intr_lock);
	if (!acu_claim(sc)) {
		mutex_spin_exit(&sc->sc_intr_lock);
		return 1;
	}
	acu_reg_write(sc, AC97_GSR, acu_reg_read(sc, AC97_GSR) | 0xffff8000u);
	acu_reg_write(sc, AC97_PRIAUDIO + 2u * reg, val);
	(void)acu_wait_gsr(sc, AC97_GSR_CDONE);
	acu_reg_write(sc, AC97_CAR, 0);
	mutex_spin_exit(&sc->sc_intr_lock);
	delay(10);
	return 0;
}

// Pulses the warm-reset bit on top of the current control value, then waits for the primary codec
// to report ready. Unlike acu_open, it replays no settings.
int
acu_codec_reset(void *arg)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	const uint32_t gcr = acu_reg_read(sc, AC97_GCR);
	acu_reg_write(sc, AC97_GCR, gcr | AC97_GCR_WARM_RST);
	delay(100);
	acu_reg_write(sc, AC97_GCR, gcr);
	delay(100);
	if (!acu_wait_gsr(sc, AC97_GSR_PCR)) {
		printf("acu_codec_reset: failed to ready after reset\n");
		return ETIMEDOUT;
	}
	return 0;
}

void
acu_link_off(struct acu_softc *sc)
{
	acu_reg_write(sc, AC97_GCR, 0);
	delay(100);
}

// Brings the link up with a cold reset. If the codec does not become ready it returns EIO with
// sc_in_reset still set, so codec reads go on failing and writes go on being skipped.
int
acu_open(void *arg, int)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	acu_reg_write(sc, AC97_GCR, AC97_GCR_COLD_RST);
	delay(100);
	acu_reg_write(sc, AC97_CAR, 0);
	if (!acu_wait_gsr(sc, AC97_GSR_PCR))
		return EIO;
	// This must come before the replay, because acu_codec_write drops writes without an error
	// while the flag is set.
	sc->sc_in_reset = 0;
	// The codec lost its settings with the link: replay them.
	sc->sc_codec_if->vtbl->restore_shadow(sc->sc_codec_if);
	// A rate of 0 means acu_set_params has not chosen one for that direction yet, so the codec
	// keeps its own.
	if (sc->sc_play_rate != 0)
		sc->sc_host_if.write(sc, AC97_REG_PCM_FRONT_DAC_RATE, (uint16_t)sc->sc_play_rate);
	if (sc->sc_rec_rate != 0)
		sc->sc_host_if.write(sc, AC97_REG_PCM_LR_ADC_RATE, (uint16_t)sc->sc_rec_rate);
	return 0;
}

int acu_halt_output(void *);
int acu_halt_input(void *);

void
acu_close(void *arg)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	// Both directions stop while the link is still up, because the DMA is paced by the
	// controller's FIFOs.
	acu_halt_output(sc);
	acu_halt_input(sc);
	delay(100);
	acu_reg_write(sc, AC97_GCR, 0);
	sc->sc_in_reset = 1;
}

int
acu_query_encoding(void *arg, struct audio_encoding *ae)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	return auconv_query_encoding(sc->sc_encodings, ae);
}

// Handles recording, then playback, each only if setmode asks for it. An error in the second
// leaves the first already changed.
int
acu_set_params(void *arg, int setmode, int, audio_params_t *play, audio_params_t *rec,
    stream_filter_list_t *pfil, stream_filter_list_t *rfil)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	static const int modes[] = {AUMODE_RECORD, AUMODE_PLAY};
	for (int mode : modes) {
		if (!(setmode & mode))
			continue;
		audio_params_t *p = mode == AUMODE_PLAY ? play : rec;
		stream_filter_list_t *fil = mode == AUMODE_PLAY ? pfil : rfil;
		if (p->sample_rate < 4000 || p->sample_rate > 48000 ||
		    (p->precision != 8 && p->precision != 16) ||
		    (p->channels != 1 && p->channels != 2)) {
			printf("acu_set_params: precision/channels botch\n");
			printf("acu_set_params: rate %d, prec %d, chan %d\n", (int)p->sample_rate,
			    (int)p->precision, (int)p->channels);
			return EINVAL;
		}
		// Callers may ask for 8-bit or mono, but the DMA moves only what acu_formats lists; this
		// picks the filters that convert between the two.
		if (auconv_set_converter(acu_formats, (int)__arraycount(acu_formats), mode, p,
			true, fil) < 0)
			return EINVAL;
		// set_rate gets a pointer and may adjust the rate; what it leaves here is kept, so that
		// acu_open can program the same rate again.
		u_int rate = p->sample_rate;
		const int reg = mode == AUMODE_PLAY ? (int)AC97_REG_PCM_FRONT_DAC_RATE :
						      (int)AC97_REG_PCM_LR_ADC_RATE;
		if (sc->sc_codec_if->vtbl->set_rate(sc->sc_codec_if, reg, &rate) != 0)
			return EINVAL;
		if (mode == AUMODE_PLAY)
			sc->sc_play_rate = rate;
		else
			sc->sc_rec_rate = rate;
	}
	return 0;
}

int
acu_round_blocksize(void *, int bs, int, const audio_params_t *)
{
	// Rounds down to a multiple of 32 bytes: 1000 becomes 992.
	return bs & ~0x1f;
}

int
acu_getdev(void *, struct audio_device *ret)
{
	*ret = acu_device;
	return 0;
}

int
acu_mixer_set_port(void *arg, mixer_ctrl_t *mc)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	return sc->sc_codec_if->vtbl->mixer_set_port(sc->sc_codec_if, mc);
}

int
acu_mixer_get_port(void *arg, mixer_ctrl_t *mc)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	return sc->sc_codec_if->vtbl->mixer_get_port(sc->sc_codec_if, mc);
}

int
acu_query_devinfo(void *arg, mixer_devinfo_t *di)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	return sc->sc_codec_if->vtbl->query_devinfo(sc->sc_codec_if, di);
}

// Builds one ring: a descriptor, a DMA transfer, memory, its kernel mapping and a loaded DMA map.
// Each failure jumps to the label that undoes just the steps already done, in reverse order, so a
// new step needs its own label in the matching place. The returned kernel address is the key by
// which acu_find knows the ring later.
void *
acu_malloc(void *arg, int, size_t size)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	struct acu_dma *ad = (struct acu_dma *)kmem_zalloc(sizeof(*ad), KM_NOSLEEP);
	if (ad == nullptr)
		return nullptr;
	struct pxa2x0_dmac_xfer *dx = pxa2x0_dmac_allocate_xfer();
	if (dx == nullptr)
		goto fail_ad;
	ad->ad_dx = dx;
	ad->ad_size = size;
	// Allows a single segment, so the ring is contiguous for the DMA engine; acu_trigger depends
	// on that when it uses only dm_segs[0].
	if (bus_dmamem_alloc(sc->sc_dmat, size, 16, 0, ad->ad_segs, 1, &ad->ad_nsegs,
		BUS_DMA_NOWAIT) != 0)
		goto fail_xfer;
	if (bus_dmamem_map(sc->sc_dmat, ad->ad_segs, ad->ad_nsegs, size, &ad->ad_addr,
		BUS_DMA_NOWAIT | BUS_DMA_COHERENT) != 0)
		goto fail_alloc;
	if (bus_dmamap_create(sc->sc_dmat, size, 1, size, 0, BUS_DMA_NOWAIT, &ad->ad_map) != 0)
		goto fail_map;
	if (bus_dmamap_load(sc->sc_dmat, ad->ad_map, ad->ad_addr, size, nullptr,
		BUS_DMA_NOWAIT) != 0)
		goto fail_create;
	// The completion callbacks get nothing but the transfer, and find the softc through this
	// cookie.
	dx->dx_cookie = sc;
	dx->dx_priority = DMAC_PRIORITY_LOW;
	dx->dx_dev_width = 3;
	dx->dx_burst_size = 3;
	LIST_INSERT_HEAD(&sc->sc_dmas, ad, ad_link);
	return ad->ad_addr;

fail_create:
	bus_dmamap_destroy(sc->sc_dmat, ad->ad_map);
fail_map:
	bus_dmamem_unmap(sc->sc_dmat, ad->ad_addr, size);
fail_alloc:
	bus_dmamem_free(sc->sc_dmat, ad->ad_segs, ad->ad_nsegs);
fail_xfer:
	pxa2x0_dmac_free_xfer(dx);
fail_ad:
	kmem_free(ad, sizeof(*ad));
	return nullptr;
}

// Matches only the exact start address that acu_malloc returned; an address inside a ring finds
// nothing.
struct acu_dma *
acu_find(struct acu_softc *sc, void *addr)
{
	struct acu_dma *ad;
	LIST_FOREACH(ad, &sc->sc_dmas, ad_link)
		if (ad->ad_addr == addr)
			return ad;
	return nullptr;
}

void
acu_free(void *arg, void *ptr, size_t)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	struct acu_dma *ad = acu_find(sc, ptr);
	if (ad == nullptr)
		return;
	// The transfer is aborted before its memory goes, or the DMA engine could go on using freed
	// pages.
	pxa2x0_dmac_abort_xfer(ad->ad_dx);
	pxa2x0_dmac_free_xfer(ad->ad_dx);
	// acu_trigger may have cut this length down to the part being played; the full size must be
	// back before the segment is handed to bus_dmamem_free.
	ad->ad_segs[0].ds_len = ad->ad_size;
	bus_dmamap_unload(sc->sc_dmat, ad->ad_map);
	bus_dmamap_destroy(sc->sc_dmat, ad->ad_map);
	bus_dmamem_unmap(sc->sc_dmat, ad->ad_addr, ad->ad_size);
	bus_dmamem_free(sc->sc_dmat, ad->ad_segs, ad->ad_nsegs);
	LIST_REMOVE(ad, ad_link);
	kmem_free(ad, sizeof(*ad));
}

size_t
acu_round_buffersize(void *, int, size_t size)
{
	return size;
}

paddr_t
acu_mappage(void *arg, void *mem, off_t off, int prot)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	struct acu_dma *ad = acu_find(sc, mem);
	if (off < 0 || ad == nullptr)
		return -1;
	return bus_dmamem_mmap(sc->sc_dmat, ad->ad_segs, ad->ad_nsegs, off, prot,
	    BUS_DMA_WAITOK);
}

int
acu_get_props(void *)
{
	return AUDIO_PROP_FULLDUPLEX | AUDIO_PROP_INDEPENDENT | AUDIO_PROP_MMAP;
}

// Runs each time a block of the playing ring is done and tells the audio layer, which expects
// sc_intr_lock to be held during the call. A transfer other than the one in sc_txdma means the
// books are wrong, hence the panics. An error status is only printed, and the block still counts
// as done.
void
acu_tx_loop_segment(struct pxa2x0_dmac_xfer *dx, int status)
{
	struct acu_softc *sc = (struct acu_softc *)dx->dx_cookie;
	struct acu_dma *ad = sc->sc_txdma;
	if (ad == nullptr)
		panic("acu_tx_loop_segment: bad TX dma descriptor!");
	if (ad->ad_dx != dx)
		panic("acu_tx_loop_segment: xfer mismatch!");
	if (status != 0)
		printf("acu_tx_loop_segment: non-zero completion status %d\n", status);
	mutex_spin_enter(&sc->sc_intr_lock);
	sc->sc_txfunc(sc->sc_txarg);
	mutex_spin_exit(&sc->sc_intr_lock);
}

void
acu_rx_loop_segment(struct pxa2x0_dmac_xfer *dx, int status)
{
	struct acu_softc *sc = (struct acu_softc *)dx->dx_cookie;
	struct acu_dma *ad = sc->sc_rxdma;
	if (ad == nullptr)
		panic("acu_rx_loop_segment: bad RX dma descriptor!");
	if (ad->ad_dx != dx)
		panic("acu_rx_loop_segment: xfer mismatch!");
	if (status != 0)
		printf("acu_rx_loop_segment: non-zero completion status %d\n", status);
	mutex_spin_enter(&sc->sc_intr_lock);
	sc->sc_rxfunc(sc->sc_rxarg);
	mutex_spin_exit(&sc->sc_intr_lock);
}

// Starts a looping transfer over the bytes from start to end; start must be the address of a ring
// from acu_malloc. A direction that is already running gives EBUSY before its callback is touched.
int
acu_trigger(struct acu_softc *sc, bool out, void *start, void *end, int blksize,
    void (*intr)(void *), void *intrarg)
{
	struct acu_dma **running = out ? &sc->sc_txdma : &sc->sc_rxdma;
	if (*running != nullptr)
		return EBUSY;
	if (out) {
		sc->sc_txfunc = intr;
		sc->sc_txarg = intrarg;
	} else {
		sc->sc_rxfunc = intr;
		sc->sc_rxarg = intrarg;
	}
	struct acu_dma *ad = acu_find(sc, start);
	if (ad == nullptr) {
		printf("%s: bad addr %p\n", out ? "acu_trigger_output" : "acu_trigger_input",
		    start);
		return EINVAL;
	}
	ad->ad_segs[0].ds_addr = ad->ad_map->dm_segs[0].ds_addr;
	// Shortens the segment to the part in use, which may be less than the whole ring.
	ad->ad_segs[0].ds_len = (bus_size_t)((uint8_t *)end - (uint8_t *)start);
	struct pxa2x0_dmac_xfer *dx = ad->ad_dx;
	dx->dx_done = out ? acu_tx_loop_segment : acu_rx_loop_segment;
	// Asks for a callback per block: a 65536-byte ring with 4096-byte blocks gives 16 of them in
	// each lap.
	dx->dx_loop_notify = (u_int)blksize;
	const int buf = out ? DMAC_DESC_SRC : DMAC_DESC_DST;
	const int reg = out ? DMAC_DESC_DST : DMAC_DESC_SRC;
	dx->dx_peripheral = out ? DMAC_PERIPH_AC97_PCM_OUT : DMAC_PERIPH_AC97_PCM_IN;
	dx->dx_flow = out ? DMAC_FLOW_CTRL_DEST : DMAC_FLOW_CTRL_SRC;
	dx->dx_desc[buf].xd_addr_hold = false;
	dx->dx_desc[buf].xd_nsegs = 1;
	dx->dx_desc[buf].xd_dma_segs = ad->ad_segs;
	// The device side stays on one address, the FIFO's data register, while the buffer side moves
	// on through memory.
	dx->dx_desc[reg].xd_addr_hold = true;
	dx->dx_desc[reg].xd_nsegs = 1;
	dx->dx_desc[reg].xd_dma_segs = &sc->sc_dr;
	*running = ad;
	const int error = pxa2x0_dmac_start_xfer(dx);
	if (error != 0) {
		*running = nullptr;
		return error;
	}
	// An old FIFO error is cleared before its interrupt is enabled, or it would fire at once.
	acu_reg_write(sc, out ? AC97_POSR : AC97_PISR, AC97_SR_FIFOE);
	acu_reg_write(sc, out ? AC97_POCR : AC97_PICR, AC97_CR_FEIE);
	return 0;
}

int
acu_trigger_output(void *arg, void *start, void *end, int blksize, void (*intr)(void *),
    void *intrarg, const audio_params_t *)
{
	return acu_trigger((struct acu_softc *)arg, true, start, end, blksize, intr, intrarg);
}

int
acu_trigger_input(void *arg, void *start, void *end, int blksize, void (*intr)(void *),
    void *intrarg, const audio_params_t *)
{
	return acu_trigger((struct acu_softc *)arg, false, start, end, blksize, intr, intrarg);
}

int
acu_halt(struct acu_softc *sc, bool out)
{
	struct acu_dma **running = out ? &sc->sc_txdma : &sc->sc_rxdma;
	mutex_spin_enter(&sc->sc_intr_lock);
	if (*running != nullptr) {
		// The FIFO interrupt goes off before the DMA stops, so that the FIFO left without service
		// does not report an error. An idle direction is left alone, which lets acu_close halt
		// both without asking.
		acu_reg_write(sc, out ? AC97_POCR : AC97_PICR, 0);
		acu_reg_write(sc, out ? AC97_POSR : AC97_PISR, AC97_SR_FIFOE);
		pxa2x0_dmac_abort_xfer((*running)->ad_dx);
		*running = nullptr;
	}
	mutex_spin_exit(&sc->sc_intr_lock);
	return 0;
}

int
acu_halt_output(void *arg)
{
	return acu_halt((struct acu_softc *)arg, true);
}

int
acu_halt_input(void *arg)
{
	return acu_halt((struct acu_softc *)arg, false);
}

void
acu_get_locks(void *arg, kmutex_t **intr, kmutex_t **thread)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	*intr = &sc->sc_intr_lock;
	*thread = &sc->sc_lock;
}

// A FIFO error only stops its interrupt until the next trigger; the
// DMA keeps running.
int
acu_intr(void *arg)
{
	struct acu_softc *sc = (struct acu_softc *)arg;
	mutex_spin_enter(&sc->sc_intr_lock);
	const uint32_t gsr = acu_reg_read(sc, AC97_GSR);
	// The enable bit is tested too, so a direction that is stopped or has already reported its
	// error is passed over.
	if ((gsr & AC97_GSR_POINT) && (acu_reg_read(sc, AC97_POCR) & AC97_CR_FEIE)) {
		acu_reg_write(sc, AC97_POCR, 0);
		// Writing back the bits just read clears those that are set.
		acu_reg_write(sc, AC97_POSR, acu_reg_read(sc, AC97_POSR));
		printf("Tx PCM Fifo underrun\n");
	}
	if ((gsr & AC97_GSR_PIINT) && (acu_reg_read(sc, AC97_PICR) & AC97_CR_FEIE)) {
		acu_reg_write(sc, AC97_PICR, 0);
		acu_reg_write(sc, AC97_PISR, acu_reg_read(sc, AC97_PISR));
		printf("Rx PCM Fifo overrun\n");
	}
	mutex_spin_exit(&sc->sc_intr_lock);
	return 1;
}

// Accepts only the controller's own address and interrupt, and only if the four link pins already
// have their AC97 functions. It reads the pins but does not set them, so that must be done
// earlier.
int
pxaacu_match(device_t, cfdata_t, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (pxa->pxa_addr != PXA2X0_AC97_BASE || pxa->pxa_intr != (int)PXA2X0_AC97_IRQ)
		return 0;
	const bool pxa25x = (hw_cp15_read(0, 0, 0, 0) & CPU_GEN_MASK) == CPU_GEN_PXA25X;
	const struct pxa2x0_gpioconf *pins = pxa25x ? pxa25x_pxaacu_gpioconf : pxa27x_pxaacu_gpioconf;
	for (int i = 0; pins[i].pin != -1; i++)
		if ((pxa2x0_gpio_get_function((u_int)pins[i].pin) & GPIO_FN_MASK) !=
		    (pins[i].value & GPIO_FN_MASK))
			return 0;
	pxa->pxa_size = PXA2X0_AC97_SIZE;
	return 1;
}

void
pxaacu_attach(device_t, device_t self, void *aux)
{
	struct acu_softc *sc = (struct acu_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_bust = pxa->pxa_iot;
	sc->sc_dmat = pxa->pxa_dmat;
	aprint_normal(": AC97 Controller\n");
	if (bus_space_map(sc->sc_bust, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc_bush) != 0) {
		aprint_error_dev(self, "Can't map registers!\n");
		return;
	}
	// Both locks are set up before the handler is established, since acu_intr takes sc_intr_lock
	// as soon as it runs.
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, ACU_IPL);
	sc->sc_irqcookie = pxa2x0_intr_establish(pxa->pxa_intr, ACU_IPL, acu_intr, sc);
	KASSERTMSG(sc->sc_irqcookie != nullptr, "sc->sc_irqcookie != NULL");

	// The clock comes on before the first register write; the link is then forced off and
	// cold-reset, so the codec starts from a known state.
	pxa2x0_clkman_config(CKEN_AC97, true);
	delay(100);
	acu_reg_write(sc, AC97_GCR, 0);
	delay(100);
	acu_reg_write(sc, AC97_GCR, AC97_GCR_COLD_RST);
	delay(100);
	acu_reg_write(sc, AC97_CAR, 0);
	bool ready = false;
	for (int i = 0; i < CODEC_WAIT_US && !ready; i++) {
		ready = (acu_reg_read(sc, AC97_GSR) & AC97_GSR_PCR) != 0;
		if (!ready)
			delay(1);
	}
	if (!ready) {
		aprint_error_dev(self, "Primary codec not ready\n");
		goto fail;
	}
	acu_reg_write(sc, AC97_GSR, AC97_GSR_PCR);
	// This is the bus address for the DMA engine, not the mapped handle. Four bytes hold one
	// stereo frame of two 16-bit samples.
	sc->sc_dr.ds_addr = pxa->pxa_addr + AC97_PCDR;
	sc->sc_dr.ds_len = 4;
	LIST_INIT(&sc->sc_dmas);
	sc->sc_host_if.arg = sc;
	sc->sc_host_if.attach = acu_codec_attach;
	sc->sc_host_if.read = acu_codec_read;
	sc->sc_host_if.write = acu_codec_write;
	sc->sc_host_if.reset = acu_codec_reset;
	// The link is up at this point, and ac97_attach needs codec accesses to work while it probes
	// the codec.
	sc->sc_in_reset = 0;
	sc->sc_play_rate = sc->sc_rec_rate = 0;
	if (ac97_attach(&sc->sc_host_if, self, &sc->sc_lock) != 0) {
		aprint_error_dev(self, "Failed to attach primary codec\n");
		goto fail;
	}
	if (auconv_create_encodings(acu_formats, (int)__arraycount(acu_formats),
		&sc->sc_encodings) != 0) {
		aprint_error_dev(self, "Failed to create encodings\n");
		sc->sc_codec_if->vtbl->detach(sc->sc_codec_if);
		goto fail;
	}
	audio_attach_mi(&acu_hw_if, sc, self);
	// The link stays off until the device is opened.
	acu_link_off(sc);
	sc->sc_in_reset = 1;
	return;

fail:
	acu_link_off(sc);
	pxa2x0_clkman_config(CKEN_AC97, false);
	bus_space_unmap(sc->sc_bust, sc->sc_bush, pxa->pxa_size);
}

} // namespace

// Entries are placed by position, so their order must follow the structure's, with null for each
// operation not offered. Transfers begin only through the two trigger entries.
const struct audio_hw_if acu_hw_if = {
	acu_open,
	acu_close,
	nullptr,
	acu_query_encoding,
	acu_set_params,
	acu_round_blocksize,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	acu_halt_output,
	acu_halt_input,
	nullptr,
	acu_getdev,
	nullptr,
	acu_mixer_set_port,
	acu_mixer_get_port,
	acu_query_devinfo,
	acu_malloc,
	acu_free,
	acu_round_buffersize,
	acu_mappage,
	acu_get_props,
	acu_trigger_output,
	acu_trigger_input,
	nullptr,
	acu_get_locks,
};

// The slot after pxaacu_attach, where pxaudc_ca has its detach routine, is null: this device
// cannot be detached.
struct cfattach pxaacu_ca = {
	"pxaacu", {nullptr, nullptr}, sizeof(struct acu_softc), DEV_PRIV_SEPARATE,
	pxaacu_match, pxaacu_attach, nullptr, nullptr, nullptr, nullptr,
};
