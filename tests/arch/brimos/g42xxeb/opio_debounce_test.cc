// The option board's inputs' debounce: a sample that changes restarts the
// count, one held past the threshold becomes the stable value and is
// handed to the input's function once, at its level; a stable sample
// again settles at once.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "arch/arm/include/cpu.h"
#include "arch/brimos/g42xxeb/opiovar.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "tests/runner/ktest.h"

// The board's attachment is not run here; what it reaches stands in.
#define NOT_HERE() panic("%s: not reached by these tests", __func__)
void callout_init(callout_t *, u_int) { NOT_HERE(); }
void callout_reset(callout_t *, int, void (*)(void *), void *) { NOT_HERE(); }
void callout_schedule(callout_t *, int) { NOT_HERE(); }
int config_match(device_t, cfdata_t, void *) { NOT_HERE(); }
device_t config_attach(device_t, cfdata_t, void *, cfprint_t) { NOT_HERE(); }
cfdata_t config_search_ia(cfsubmatch_t, device_t, const char *, void *) { NOT_HERE(); }
void *device_private(device_t) { NOT_HERE(); }
void *obio_intr_establish(struct obio_softc *, int, int, int, int (*)(void *), void *)
{
	NOT_HERE();
}
void obio_intr_mask(struct obio_softc *, struct obio_handler *) { NOT_HERE(); }
void obio_intr_unmask(struct obio_softc *, struct obio_handler *) { NOT_HERE(); }
u_int pxa2x0_gpio_set_function(u_int, u_int) { NOT_HERE(); }

namespace {

int calls, last_value;
void *last_arg;

int
input_fn(void *arg, int v)
{
	calls++;
	last_value = v;
	last_arg = arg;
	return 0;
}

} // namespace

KTEST(opio_debounce, a_sample_held_past_the_threshold_is_handed_on_once)
{
	static const struct {
		int threshold;
		const char *samples;	// one digit a step
		const char *settling;	// 1 while still settling
		const char *handed;	// the value handed at the step, '-' none
	} cases[] = {
		{2, "0000000", "1110000", "---0---"},
		{2, "1111", "1110", "---1"},
		{1, "000111", "110110", "--0--1"},
		{2, "0101010", "1111111", "-------"},
		{2, "00100000", "11111100", "------0-"},
		{0, "0000", "1000", "-0--"},
		{1, "222", "110", "--2"},
	};
	for (const auto &c : cases) {
		struct opio_input in = {};
		in.stable = 0xFF;
		in.last = 0xFF;
		in.func = input_fn;
		in.arg = &in;
		in.level = IPL_VM;
		calls = 0;
		const size_t n = strlen(c.samples);
		for (size_t i = 0; i < n; i++) {
			const int before = calls;
			const bool s = opio_debounce_step(&in, (uint8_t)(c.samples[i] - '0'),
			    c.threshold);
			const int key = c.threshold * 1000 + (int)i * 10;
			KT_EXPECT_EQ(key + (s ? 1 : 0), key + (c.settling[i] == '1' ? 1 : 0));
			if (c.handed[i] == '-') {
				KT_EXPECT_EQ(key + calls, key + before);
			} else {
				KT_EXPECT_EQ(key + calls, key + before + 1);
				KT_EXPECT_EQ(last_value, c.handed[i] - '0');
				KT_EXPECT(last_arg == &in);
			}
		}
	}
}

KTEST(opio_debounce, an_input_without_a_function_still_settles)
{
	struct opio_input in = {};
	in.stable = 0xFF;
	in.last = 0xFF;
	KT_EXPECT(opio_debounce_step(&in, 1, 1));
	KT_EXPECT(opio_debounce_step(&in, 1, 1));
	KT_EXPECT(!opio_debounce_step(&in, 1, 1));
	KT_EXPECT_EQ(in.stable, 1);
	KT_EXPECT(!opio_debounce_step(&in, 1, 1));
}
