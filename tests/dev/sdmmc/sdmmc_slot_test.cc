// The bus's discovery of a memory card in the Kirkwood's SD slot, with a
// card-detect line of the test's own: the card taken out and put back,
// and the once-a-second poll of a host without card-detect events
// retrying a card that does not come up.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/callout.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsdiovar.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcreg.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/dev/sdmmc/sdio_env.h"

namespace {

// What the slot's card-detect switch says.
int detect;

struct sdmmc_chip_functions slot_functions;

int
slot_detect(sdmmc_chipset_handle_t)
{
	return detect;
}

// The bus as its attachment leaves it on a host whose card detect is the
// test's switch, its task queue served by run_tasks.
void
slot_up(uint32_t caps)
{
	// The host's model is set up once per case's process.
	static bool booted;
	if (!booted)
		bus_up();
	booted = true;
	slot_functions = mvsdio_chip_functions;
	slot_functions.card_detect = slot_detect;
	sc.sc_sct = &slot_functions;
	sc.sc_caps = caps;
	sdmmc_init_task(&sc.sc_discover_task, sdmmc_discover_task, &sc);
	callout_init(&sc.sc_card_detect_ch, 0);
	callout_setfunc(&sc.sc_card_detect_ch, sdmmc_polling_card, &sc);
	sc.sc_flags |= SMF_INITED;
	sc.sc_tskq_lwp = curlwp;
}

void
slot_down(void)
{
	callout_halt(&sc.sc_card_detect_ch, nullptr);
	callout_destroy(&sc.sc_card_detect_ch);
	sc.sc_tskq_lwp = nullptr;
}

// One poll as its callout runs it, the next one kept from firing.
int
poll_once(void)
{
	sdmmc_polling_card(&sc);
	callout_stop(&sc.sc_card_detect_ch);
	return run_tasks();
}

int64_t
cid_reads(void)
{
	return hw_test_hook("slot.count", MMC_ALL_SEND_CID);
}

uint64_t
sectors(void)
{
	struct sdmmc_function *sf = STAILQ_FIRST(&sc.sf_head);
	return sf != nullptr ? sf->csd.capacity : 0;
}

constexpr uint32_t PRESENT_ATTACHED = SMF_CARD_PRESENT | SMF_CARD_ATTACHED;

} // namespace

KTEST(sdmmc_slot, a_card_taken_out_and_put_back_is_identified_anew)
{
	slot_up(SMC_CAPS_4BIT_MODE);
	detect = 1;
	sdmmc_discover_task(&sc);
	KT_EXPECT_EQ(sc.sc_flags & PRESENT_ATTACHED, PRESENT_ATTACHED);
	KT_EXPECT_EQ(sectors(), 2048u);
	const int64_t first = cid_reads();
	KT_EXPECT(first > 0);
	// Out: the functions go, the bus powers down, nothing is asked.
	hw_test_hook("slot.pull", 0);
	detect = 0;
	sdmmc_needs_discover(&busdev);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(sc.sc_flags & PRESENT_ATTACHED, 0u);
	KT_EXPECT(STAILQ_EMPTY(&sc.sf_head));
	KT_EXPECT(sc.sc_fn0 == nullptr);
	KT_EXPECT_EQ(sc.sc_function_count, 0);
	// A second event for the empty slot changes nothing.
	sdmmc_needs_discover(&busdev);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(cid_reads(), first);
	// Back in: the whole identification again.
	hw_test_hook("slot.put", 0);
	detect = 1;
	sdmmc_needs_discover(&busdev);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(sc.sc_flags & PRESENT_ATTACHED, PRESENT_ATTACHED);
	KT_EXPECT_EQ(sectors(), 2048u);
	KT_EXPECT(cid_reads() > first);
	// An event while it stays in does not identify it once more.
	const int64_t second = cid_reads();
	sdmmc_needs_discover(&busdev);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(cid_reads(), second);
	slot_down();
}

KTEST(sdmmc_slot, polling_retries_a_card_that_does_not_come_up_without_a_word)
{
	const struct {
		const char *name;
		uint32_t caps;
		bool says;	// "couldn't enable card" on each failed try
	} cases[] = {
	    {"polled host", SMC_CAPS_4BIT_MODE | SMC_CAPS_POLL_CARD_DET, false},
	    {"host with card-detect events", SMC_CAPS_4BIT_MODE, true},
	};
	for (const auto &c : cases) {
		slot_up(c.caps);
		// The switch says a card is in, but none answers.
		hw_test_hook("slot.pull", 0);
		detect = 1;
		ktest_console_capture();
		sdmmc_discover_task(&sc);
		KT_EXPECT_EQ(sc.sc_flags & SMF_CARD_PRESENT, 0u);
		const bool said = strstr(ktest_console_captured(), "couldn't enable card") != nullptr;
		ktest_console_to_host();
		KT_EXPECT_EQ(said, c.says);
		if (!(c.caps & SMC_CAPS_POLL_CARD_DET)) {
			hw_test_hook("slot.put", 0);
			slot_down();
			continue;
		}
		// Each poll tries again while the card stays dead, quietly.
		ktest_console_capture();
		for (int i = 0; i < 3; i++) {
			KT_EXPECT_EQ(poll_once(), 1);
			KT_EXPECT_EQ(sc.sc_flags & SMF_CARD_PRESENT, 0u);
		}
		KT_EXPECT(strstr(ktest_console_captured(), "couldn't enable card") == nullptr);
		ktest_console_to_host();
		// Once it answers, the next poll brings it up and the one after
		// finds nothing to do.
		hw_test_hook("slot.put", 0);
		KT_EXPECT_EQ(poll_once(), 1);
		KT_EXPECT_EQ(sc.sc_flags & PRESENT_ATTACHED, PRESENT_ATTACHED);
		KT_EXPECT_EQ(sectors(), 2048u);
		KT_EXPECT_EQ(poll_once(), 0);
		// Taken out, the next poll lets it go.
		hw_test_hook("slot.pull", 0);
		detect = 0;
		KT_EXPECT_EQ(poll_once(), 1);
		KT_EXPECT_EQ(sc.sc_flags & PRESENT_ATTACHED, 0u);
		hw_test_hook("slot.put", 0);
		slot_down();
	}
}
