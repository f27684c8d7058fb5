// The AC'97 controller on the SoC model's with its codec: the codec
// identified over the link, a codec that never comes ready, settings
// made while the link is off replayed at open, and the audio device's
// small operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/fcntl.h"
#include "sys/audioio.h"
#include "sys/timetc.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "dev/audio_if.h"
#include "dev/ic/ac97reg.h"
#include "dev/ic/ac97_internal.h"
#include "arch/arm/xscale/pxa2x0_ac97var.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/kvm.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

// Drives the AC'97 driver against the SoC model's unit through the table of operations it hands to
// audio_attach_mi(), which is defined here and keeps table and handle in hw and hdl. The locks and
// device messages the driver and codec layer call are defined here too, for a single host thread.
// A test starts with attach(), or with boot() when it only matches; playback also needs
// attach_dmac() after that. Outcomes are read back from the unit's registers, the model's hooks
// and the captured console, as well as from the softc the tests share.
extern struct cfattach pxaacu_ca;

namespace {

// Cleared by attach(), so a field still zero later in a test, such as sc_play_rate, has not been
// set since.
struct acu_softc sc;
struct device dev;
struct cfdata cf;
// Null until the driver reaches audio_attach_mi(). As attach() nulls it first, a non-null value
// means this very attach got through.
const struct audio_hw_if *hw;
void *hdl;

// pxa_size stays zero here, so the match test can see the match fill it in.
struct pxaip_attach_args
args(void)
{
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "pxaacu";
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = PXA2X0_AC97_BASE;
	pxa.pxa_intr = PXA2X0_AC97_IRQ;
	pxa.pxa_dmat = &tsup_dma_tag;
	return pxa;
}

// Call it after boot(), which bootstraps the GPIO driver these calls go through; without the pins
// set the match refuses the unit.
void
set_pins(void)
{
	pxa2x0_gpio_set_function(28, GPIO_ALT_FN_1_IN);
	pxa2x0_gpio_set_function(29, GPIO_ALT_FN_1_IN);
	pxa2x0_gpio_set_function(30, GPIO_ALT_FN_2_OUT);
	pxa2x0_gpio_set_function(31, GPIO_ALT_FN_2_OUT);
}

struct dmac_softc dmac;
struct device dmac_dev;

void
boot(void)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxa2x0_gpio_bootstrap(PXA_ENV_GPIO_VA);
	pxa2x0_clkman_bootstrap(PXA_ENV_CLKMAN_VA);
}

// Attaches the controller with the console captured.
void
attach(void)
{
	boot();
	set_pins();
	sc = {};
	dev = {};
	dev.dv_private = &sc;
	strlcpy(dev.dv_xname, "pxaacu0", sizeof(dev.dv_xname));
	hw = nullptr;
	hdl = nullptr;
	struct pxaip_attach_args pxa = args();
	KT_ASSERT_EQ(pxaacu_ca.ca_match(nullptr, &cf, &pxa), 1);
	// The capture spans the attach alone; its text stays readable in pxa_env_console after the
	// capture is turned off.
	pxa_env_capture(true);
	pxaacu_ca.ca_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
}

// Reads the model by physical address, without the driver's own mapping, so it works whatever
// state the driver is in.
uint32_t
ctl(uint32_t off)
{
	uint32_t v = 0;
	(void)hw_reg_read(PXA2X0_AC97_BASE + off, 4, &v);
	return v;
}

// Asks the model what the codec holds instead of going over the link, so no channel has to be
// claimed for the look.
uint16_t
codec_reg(uint8_t r)
{
	return (uint16_t)hw_test_hook("pxa_acu_codec_reg", r);
}

// The DMA controller the playback runs on.
void
attach_dmac(void)
{
	// The DMA driver keeps its instance in this global; it is cleared along with the softc so each
	// test can match and attach afresh.
	pxadmac_sc = nullptr;
	dmac = {};
	dmac_dev = {};
	dmac_dev.dv_private = &dmac;
	strlcpy(dmac_dev.dv_xname, "pxadmac0", sizeof(dmac_dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_dmat = &tsup_dma_tag;
	pxa.pxa_addr = PXA2X0_DMAC_BASE;
	pxa.pxa_intr = PXA2X0_INT_DMA;
	KT_ASSERT_EQ(pxadmac_match(nullptr, nullptr, &pxa), 1);
	pxa_env_capture(true);
	pxadmac_attach(nullptr, &dmac_dev, &pxa);
	pxa_env_capture(false);
}

// Counted up from the driver's block callback; a test that waits on it zeroes it before the
// trigger.
int blocks_done;

void
block_done(void *)
{
	blocks_done++;
}

// Works only after a successful attach, which sets sc_codec_if. A null q asks for the port without
// a qualifier.
int
port(const char *cls, const char *d, const char *q)
{
	return sc.sc_codec_if->vtbl->get_portnum_by_name(sc.sc_codec_if, cls, d, q);
}

} // namespace

// The codec layer's modem half; only an audio codec is here.
int
ac97_modem_attach(struct ac97_softc *)
{
	return ENXIO;
}

void
ac97_modem_detach(struct ac97_softc *)
{
}

namespace {

// Prefixes the device name as the tests expect it, "pxaacu0: ac97: ..." for one; it takes a
// va_list so both variadic printers can share it.
void
print_dev(device_t d, const char *fmt, va_list ap)
{
	printf("%s: ", device_xname(d));
	vprintf(fmt, ap);
}

} // namespace

void
aprint_normal_dev(device_t d, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	print_dev(d, fmt, ap);
	va_end(ap);
}

void
aprint_error_dev(device_t d, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	print_dev(d, fmt, ap);
	va_end(ap);
}

// One host thread and no preemption here: a lock is its held mark,
// which is what the codec layer's assertions look at.
void
mutex_init(kmutex_t *m, kmutex_type_t, int)
{
	m->mtx_lock = 0;
}

// With a single thread, taking a held lock could never succeed by waiting, so it is reported as a
// failure here.
void
mutex_enter(kmutex_t *m)
{
	KT_EXPECT_EQ(m->mtx_lock, 0u);
	m->mtx_lock = 1;
}

void
mutex_exit(kmutex_t *m)
{
	m->mtx_lock = 0;
}

// The driver's spin lock is taken at the audio level, which holds off
// the DMA controller's interrupt as on the board.
int spin_saved[4], spin_depth;

// The level goes up before the lock is marked, so no interrupt held off by it can find the lock
// taken. Saved levels stack in four slots, which bounds the nesting to four.
void
mutex_spin_enter(kmutex_t *m)
{
	const int s = splraise(IPL_SCHED);
	mutex_enter(m);
	spin_saved[spin_depth++ & 3] = s;
}

// The mark goes first because splx() may let a pending interrupt in at once, and its handler may
// take this same lock. Locks must be released in reverse order, since the level restored is the
// last one saved.
void
mutex_spin_exit(kmutex_t *m)
{
	m->mtx_lock = 0;
	splx(spin_saved[--spin_depth & 3]);
}

// One thread means that held by anyone is held by the caller.
int
mutex_owned(const kmutex_t *m)
{
	return m->mtx_lock != 0;
}

// The audio layer's side, as the driver hands itself over.
device_t
audio_attach_mi(const struct audio_hw_if *h, void *handle, device_t)
{
	hw = h;
	hdl = handle;
	return nullptr;
}

KTEST(pxaacu, attach_identifies_the_codec_over_the_link)
{
	attach();
	KT_EXPECT(strstr(pxa_env_console, ": AC97 Controller\n") != nullptr);
	KT_EXPECT(strstr(pxa_env_console,
		      "pxaacu0: ac97: Analog Devices AD1881A codec; headphone, no 3D stereo\n") !=
	    nullptr);
	KT_EXPECT(hw == &acu_hw_if);
	KT_EXPECT(hdl == &sc);
	// Every codec access had the channel claimed.
	KT_EXPECT_EQ(hw_test_hook("pxa_acu_bad_accesses", 0), 0);
	// The defaults reached the codec; then the link went off until open.
	KT_EXPECT_EQ(ctl(AC97_GCR), 0u);
	KT_EXPECT_EQ(sc.sc_in_reset, 1);
	// The unit's clock stays on after a good attach though the link is in reset; a failed attach
	// turns it off.
	KT_EXPECT_EQ((uint32_t)hw_test_hook("pxa_cken", 0) & CKEN_AC97, CKEN_AC97);
}

KTEST(pxaacu, a_codec_that_never_comes_ready_fails_the_attach)
{
	// Set ahead of attach(), which already talks to the codec, so it has to survive the fresh
	// environment boot() makes.
	hw_test_hook("pxa_acu_answers", 0);
	attach();
	KT_EXPECT(strstr(pxa_env_console, "Primary codec not ready\n") != nullptr);
	KT_EXPECT(hw == nullptr);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("pxa_cken", 0) & CKEN_AC97, 0u);
	KT_EXPECT_EQ(ctl(AC97_GCR), 0u);
}

KTEST(pxaacu, match_wants_the_unit_and_its_pins)
{
	boot();
	struct pxaip_attach_args pxa = args();
	KT_EXPECT_EQ(pxaacu_ca.ca_match(nullptr, &cf, &pxa), 0);	// pins not set up
	set_pins();
	// Each refusal spoils one thing only; args() is taken anew afterwards so that the next one
	// does not inherit it.
	pxa.pxa_intr = 15;
	KT_EXPECT_EQ(pxaacu_ca.ca_match(nullptr, &cf, &pxa), 0);
	pxa = args();
	pxa.pxa_addr = 0x40600000;
	KT_EXPECT_EQ(pxaacu_ca.ca_match(nullptr, &cf, &pxa), 0);
	pxa = args();
	KT_EXPECT_EQ(pxaacu_ca.ca_match(nullptr, &cf, &pxa), 1);
	KT_EXPECT_EQ(pxa.pxa_size, (bus_size_t)1536);
}

KTEST(pxaacu, open_replays_what_was_set_while_closed)
{
	attach();
	KT_ASSERT(hw != nullptr);
	// Held across the calls as the codec layer's assertions require, and released only after the
	// close.
	mutex_enter(&sc.sc_lock);
	mixer_ctrl_t c = {};
	c.dev = port("outputs", "master", nullptr);
	c.type = AUDIO_MIXER_VALUE;
	c.un.value.num_channels = 2;
	c.un.value.level[0] = 255;
	c.un.value.level[1] = 0;
	KT_ASSERT_EQ(hw->set_port(hdl, &c), 0);
	audio_params_t p = {8000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
	// The two rates differ so that a mix-up of the playback and record registers would show.
	audio_params_t rec = {44100, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
	stream_filter_list_t pf = {}, rf = {};
	stream_filter_list_init(&pf);
	stream_filter_list_init(&rf);
	KT_ASSERT_EQ(hw->set_params(hdl, AUMODE_PLAY | AUMODE_RECORD, 0, &p, &rec, &pf, &rf), 0);
	KT_EXPECT_EQ(sc.sc_play_rate, 8000u);
	KT_EXPECT_EQ(sc.sc_rec_rate, 44100u);
	// The codec lost everything meanwhile.
	hw_test_hook("pxa_acu_codec_reset", 0);
	KT_ASSERT_EQ(hw->open(hdl, FWRITE), 0);
	// The register holds attenuation, left in the high byte and right in the low: level 255 gives
	// 0 on the left, level 0 gives the full 0x1f on the right.
	KT_EXPECT_EQ(codec_reg(AC97_REG_MASTER_VOLUME), 0x001fu);
	KT_EXPECT_EQ(codec_reg(AC97_REG_PCM_FRONT_DAC_RATE), 8000u);
	// The record rate comes back too, although the open was for writing only.
	KT_EXPECT_EQ(codec_reg(AC97_REG_PCM_LR_ADC_RATE), 44100u);
	KT_EXPECT_EQ(ctl(AC97_GCR), (uint32_t)AC97_GCR_COLD_RST);
	hw->close(hdl);
	KT_EXPECT_EQ(ctl(AC97_GCR), 0u);
	mutex_exit(&sc.sc_lock);
	KT_EXPECT_EQ(hw_test_hook("pxa_acu_bad_accesses", 0), 0);
}

KTEST(pxaacu, parameters_outside_the_range_are_refused)
{
	attach();
	KT_ASSERT(hw != nullptr);
	// Each row breaks one rule: the rate one below and one above the range, then the precision,
	// then the channels. All of them get the same message.
	const audio_params_t bad[] = {
		{3999, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2},
		{48001, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2},
		{8000, AUDIO_ENCODING_SLINEAR_LE, 24, 24, 2},
		{8000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 3},
	};
	mutex_enter(&sc.sc_lock);
	for (const audio_params_t &b : bad) {
		audio_params_t p = b, rec = b;
		stream_filter_list_t pf = {}, rf = {};
		stream_filter_list_init(&pf);
		stream_filter_list_init(&rf);
		pxa_env_capture(true);
		KT_EXPECT_EQ(hw->set_params(hdl, AUMODE_PLAY, 0, &p, &rec, &pf, &rf), EINVAL);
		pxa_env_capture(false);
		KT_EXPECT(strstr(pxa_env_console, "acu_set_params: precision/channels botch\n") !=
		    nullptr);
	}
	mutex_exit(&sc.sc_lock);
	// Still zero from attach(): a refused set leaves no rate behind.
	KT_EXPECT_EQ(sc.sc_play_rate, 0u);
}

KTEST(pxaacu, small_operations)
{
	attach();
	KT_ASSERT(hw != nullptr);
	// Rounded down to a multiple of 32: 31 * 32 = 992.
	KT_EXPECT_EQ(hw->round_blocksize(hdl, 1000, AUMODE_PLAY, nullptr), 992);
	KT_EXPECT_EQ(hw->round_buffersize(hdl, AUMODE_PLAY, 4000), (size_t)4000);
	KT_EXPECT_EQ(hw->get_props(hdl), 7);
	struct audio_device d;
	KT_ASSERT_EQ(hw->getdev(hdl, &d), 0);
	KT_EXPECT_EQ(strcmp(d.name, "PXA250 AC97"), 0);
	KT_EXPECT_EQ(strcmp(d.version, ""), 0);
	KT_EXPECT_EQ(strcmp(d.config, "acu"), 0);
	struct audio_encoding e = {};
	e.index = 0;
	KT_EXPECT_EQ(hw->query_encoding(hdl, &e), 0);
}

KTEST(pxaacu, playback_delivers_the_ring_in_order_and_round_again)
{
	attach();
	KT_ASSERT(hw != nullptr);
	attach_dmac();
	mutex_enter(&sc.sc_lock);
	KT_ASSERT_EQ(hw->open(hdl, FWRITE), 0);
	audio_params_t p = {8000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2}, rec = p;
	stream_filter_list_t pf = {}, rf = {};
	stream_filter_list_init(&pf);
	stream_filter_list_init(&rf);
	KT_ASSERT_EQ(hw->set_params(hdl, AUMODE_PLAY, 0, &p, &rec, &pf, &rf), 0);
	// FRAMES counts four-byte stereo frames but BLOCK counts bytes, so the ring is 2048 bytes and
	// a block is 128 frames.
	constexpr int FRAMES = 512, BLOCK = 512;
	uint32_t *ring = (uint32_t *)hw->allocm(hdl, AUMODE_PLAY, FRAMES * 4);
	KT_ASSERT(ring != nullptr);
	// Left in the low half: a rising count; right its complement.
	for (int i = 0; i < FRAMES; i++)
		ring[i] = (uint32_t)i | (uint32_t)(0xffff - i) << 16;
	blocks_done = 0;
	mutex_spin_enter(&sc.sc_intr_lock);
	KT_ASSERT_EQ(hw->trigger_output(hdl, ring, ring + FRAMES, BLOCK, block_done, nullptr,
			 nullptr),
	    0);
	// The first transfer still runs, so a second trigger is turned away.
	KT_EXPECT_EQ(hw->trigger_output(hdl, ring, ring + FRAMES, BLOCK, block_done, nullptr,
			 nullptr),
	    EBUSY);
	// Must come before the wait: while the level is raised the DMA interrupt is held off and
	// blocks_done would not move.
	mutex_spin_exit(&sc.sc_intr_lock);
	// One pass of the ring is four blocks; let it go round once more.
	for (int i = 0; i < 100000 && blocks_done < 6; i++)
		delay(10);
	KT_EXPECT_GE(blocks_done, 6);
	KT_EXPECT_EQ(hw->halt_output(hdl), 0);
	const int64_t n = hw_test_hook("pxa_acu_frames", 0);
	// Six blocks of 128 frames are 768, one and a half rings.
	KT_ASSERT(n >= (int64_t)FRAMES + FRAMES / 2);
	// Frame 517, for example, is ring[5] on the second pass, 0xfffa0005.
	for (int64_t i = 0; i < n; i++)
		if (hw_test_hook("pxa_acu_frame", i) != (int64_t)ring[i % FRAMES]) {
			// Repeats the failed comparison to report its values, then stops, so one slip does not
			// yield hundreds of failures.
			KT_EXPECT_EQ(hw_test_hook("pxa_acu_frame", i), (int64_t)ring[i % FRAMES]);
			break;
		}
	// Halted: no more frames move.
	for (int i = 0; i < 100; i++)
		delay(10);
	KT_EXPECT_EQ(hw_test_hook("pxa_acu_frames", 0), n);
	// Only after the halt, as the DMA reads from this memory until then.
	hw->freem(hdl, ring, FRAMES * 4);
	hw->close(hdl);
	mutex_exit(&sc.sc_lock);
}

KTEST(pxaacu, a_trigger_on_no_buffer_of_ours_is_refused)
{
	attach();
	KT_ASSERT(hw != nullptr);
	static uint32_t stray[64];
	pxa_env_capture(true);
	// The array did not come from allocm(), so the driver has no DMA memory on record for it and
	// refuses before it needs the DMA controller, which is not attached here.
	KT_EXPECT_EQ(hw->trigger_output(hdl, stray, stray + 64, 128, block_done, nullptr, nullptr),
	    EINVAL);
	pxa_env_capture(false);
	KT_EXPECT(strstr(pxa_env_console, "acu_trigger_output: bad addr ") != nullptr);
	KT_EXPECT(sc.sc_txdma == nullptr);
}

KTEST(pxaacu, an_underrun_stops_its_interrupt_not_the_dma)
{
	attach();
	KT_ASSERT(hw != nullptr);
	attach_dmac();
	mutex_enter(&sc.sc_lock);
	KT_ASSERT_EQ(hw->open(hdl, FWRITE), 0);
	uint32_t *ring = (uint32_t *)hw->allocm(hdl, AUMODE_PLAY, 2048);
	KT_ASSERT(ring != nullptr);
	mutex_spin_enter(&sc.sc_intr_lock);
	KT_ASSERT_EQ(hw->trigger_output(hdl, ring, ring + 512, 1024, block_done, nullptr,
			 nullptr),
	    0);
	mutex_spin_exit(&sc.sc_intr_lock);
	KT_EXPECT_EQ(ctl(AC97_POCR), (uint32_t)AC97_CR_FEIE);
	pxa_env_capture(true);
	hw_test_hook("pxa_acu_fifo_error", 1);
	// Gives the interrupt time to be taken; the spin lock is already released, so nothing holds it
	// off.
	delay(10);
	pxa_env_capture(false);
	KT_EXPECT(strstr(pxa_env_console, "Tx PCM Fifo underrun\n") != nullptr);
	// The handler turns its own enable off, so a lasting underrun cannot interrupt over and over.
	KT_EXPECT_EQ(ctl(AC97_POCR), 0u);
	KT_EXPECT_EQ(ctl(AC97_POSR) & AC97_SR_FIFOE, 0u);
	const int64_t before = hw_test_hook("pxa_acu_frames", 0);
	for (int i = 0; i < 1000; i++)
		delay(10);
	// Frames still arrive after the error, which shows that the transfer itself was left running.
	KT_EXPECT_GT(hw_test_hook("pxa_acu_frames", 0), before);
	KT_EXPECT_EQ(hw->halt_output(hdl), 0);
	hw->close(hdl);
	mutex_exit(&sc.sc_lock);
}
