/*
 * Connects the aic7xxx driver to the chip model and replaces the kernel services around it.
 * Register accesses pass through the functions of ahc_env_bs to the hardware-register calls and
 * are noted in a log. The midlayer, callout, autoconfiguration and power entries do no real work;
 * they mostly record their calls in globals that a test reads back. Those globals keep their
 * values from one test to the next, so a test clears what it is going to compare. ahc_env_softc
 * has to run before the first register access, since it fills in the tag.
 */
#include "tests/dev/ic/aic7xxx/ahc_env.h"

#include "sys/systm.h"
#include "sys/hw.h"
#include "tests/runner/ktest.h"
#include "kern/subr_prf.h"
#include "sys/callout.h"
#include "sys/buf.h"
#include "sys/param.h"
#include "kern/kern_physio.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "dev/scsipi/scsiconf.h"

struct bus_space ahc_env_bs;
struct ahc_env_access ahc_env_log[4096];
int ahc_env_nlog;

namespace {

void
note(uint8_t width, bool write, bus_size_t off, uint32_t val)
{
	// The count runs on when the array is full: after 5000 accesses it is 5000 with 4096 entries
	// stored, so a loop over the log needs both limits.
	if (ahc_env_nlog < 4096)
		ahc_env_log[ahc_env_nlog] = {width, write, (uint32_t)off, val};
	ahc_env_nlog++;
}

uint8_t
r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read((uint32_t)(h + o), 1, &v), 0);
	note(1, false, o, v);
	return (uint8_t)v;
}

void
w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	// Noted before the access, whereas a read can be noted only once its value is known.
	note(1, true, o, v);
	KT_EXPECT_EQ(hw_reg_write((uint32_t)(h + o), 1, v), 0);
}

uint32_t
r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read((uint32_t)(h + o), 4, &v), 0);
	note(4, false, o, v);
	return v;
}

void
w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	note(4, true, o, v);
	KT_EXPECT_EQ(hw_reg_write((uint32_t)(h + o), 4, v), 0);
}

void
barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

} // namespace

void
ahc_env_log_reset(void)
{
	ahc_env_nlog = 0;
}

void
ahc_env_softc(struct ahc_softc *ahc, bool ultra2)
{
	ahc_env_bs.bs_r_1 = r_1;
	ahc_env_bs.bs_w_1 = w_1;
	ahc_env_bs.bs_r_4 = r_4;
	ahc_env_bs.bs_w_4 = w_4;
	ahc_env_bs.bs_barrier = barrier;
	memset(ahc, 0, sizeof(*ahc));
	ahc->tag = &ahc_env_bs;
	ahc->bsh = AHC_ENV_BASE;
	ahc->name = "ahc0";
	if (ultra2) {
		ahc->chip = AHC_AIC7890 | AHC_PCI;
		ahc->features = AHC_ULTRA2 | AHC_CMD_CHAN | AHC_QUEUE_REGS | AHC_MORE_SRAM |
		    AHC_SPIOCAP | AHC_LARGE_SCBS | AHC_NEW_TERMCTL;
	} else {
		ahc->chip = AHC_AIC7880 | AHC_PCI;
		ahc->features = AHC_ULTRA;
	}
	ahc->pause = PAUSE;
	ahc->unpause = 0;
	// Zeroed memory is not an empty TAILQ, whose tail pointer must point at its own head, so each
	// queue needs its init after the memset.
	LIST_INIT(&ahc->pending_scbs);
	for (auto &q : ahc->untagged_queues)
		TAILQ_INIT(&q);
	// The model is told of the same chip as the record: 0 for the ultra2 one, 1 for the aic7880.
	ahc_env_hook("ahc.make", ultra2 ? 0 : 1);
}

int64_t
ahc_env_hook(const char *name, int64_t arg)
{
	return hw_test_hook(name, arg);
}

// The board's busy wait: virtual time passes, so the model's timing holds.
void
delay(unsigned int us)
{
	// Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, too much for 32 bits.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

char console[65536];
size_t console_len;

void
console_putc(int c)
{
	// The last byte is kept for the terminator, so output past 65535 characters is dropped and the
	// text stays a valid string.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

} // namespace

void
ahc_env_console_start(void)
{
	console_len = 0;
	console[0] = '\0';
	v_putc = console_putc;
}

const char *
ahc_env_console(void)
{
	return console;
}

const char *
ahc_env_console_line(const char *prefix, char *buf, size_t len)
{
	// Takes the first match wherever it lies, and copies from there. Text beyond len - 1
	// characters is cut; len must be at least 1.
	const char *p = strstr(console, prefix);
	if (p == nullptr)
		return nullptr;
	size_t n = 0;
	while (p[n] != '\0' && p[n] != '\n' && n < len - 1) {
		buf[n] = p[n];
		n++;
	}
	buf[n] = '\0';
	return buf;
}

int ahc_env_reports;
struct scsipi_mode_report ahc_env_last_report;

void
scsipi_async_event(struct scsipi_channel *, enum scsipi_async_ev ev, void *arg)
{
	if (ev != SCSIPI_EV_XFER_MODE)
		return;
	ahc_env_reports++;
	// Copied whole, so the test can read it after the driver's own record is gone.
	ahc_env_last_report = *(struct scsipi_mode_report *)arg;
}

struct scsipi_xfer *ahc_env_done[16];
int ahc_env_ndone, ahc_env_thaws, ahc_env_callout_stops;

void
scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_state |= XS_ST_DONE;
	// A ring: the 17th completion overwrites slot 0, while the count keeps the total.
	ahc_env_done[ahc_env_ndone++ % 16] = xs;
}

void
scsipi_periph_thaw(struct scsipi_periph *, int n)
{
	ahc_env_thaws += n;
}

bool
callout_stop(callout_t *)
{
	// Only counted: the handler armed last stays in ahc_env_callout_func after a stop.
	ahc_env_callout_stops++;
	return false;
}

void (*ahc_env_callout_func)(void *);
void *ahc_env_callout_arg;
int ahc_env_callout_ticks, ahc_env_callout_resets;
int ahc_env_chan_freezes, ahc_env_chan_thaws, ahc_env_periph_freezes;

void
callout_reset(callout_t *, int ticks, void (*func)(void *), void *arg)
{
	// Nothing fires by itself; a test plays the time-out by calling the function with its
	// argument. A second arming replaces the first, whichever callout it was for.
	ahc_env_callout_func = func;
	ahc_env_callout_arg = arg;
	ahc_env_callout_ticks = ticks;
	ahc_env_callout_resets++;
}

void
scsipi_channel_freeze(struct scsipi_channel *, int n)
{
	ahc_env_chan_freezes += n;
}

void
scsipi_channel_thaw(struct scsipi_channel *, int n)
{
	ahc_env_chan_thaws += n;
}

void
scsipi_periph_freeze(struct scsipi_periph *, int n)
{
	ahc_env_periph_freezes += n;
}

// The system's transfer limit (the physical-I/O library is not linked).
void
minphys(struct buf *bp)
{
	if (bp->b_bcount > MAXPHYS)
		bp->b_bcount = MAXPHYS;
}

// The autoconfiguration and power entries the attachment calls: the
// channels offered to a bus and the power handlers registered; the
// children's detach, with the answer it gives.
struct scsipi_channel *ahc_env_buses[2];
int ahc_env_nbuses, ahc_env_pmf_registered;

device_t
config_found_ia(device_t, const char *ifattr, void *aux, cfprint_t)
{
	// A third channel would be neither stored nor counted. The null answer means that no child
	// attached.
	if (strcmp(ifattr, "scsi") == 0 && ahc_env_nbuses < 2)
		ahc_env_buses[ahc_env_nbuses++] = (struct scsipi_channel *)aux;
	return nullptr;
}

bool
pmf_device_register1(device_t, bool (*)(device_t, const pmf_qual_t *),
    bool (*)(device_t, const pmf_qual_t *), bool (*)(device_t, int))
{
	ahc_env_pmf_registered++;
	return true;
}

int ahc_env_detach_answer, ahc_env_detaches;

int
config_detach_children(device_t, int)
{
	ahc_env_detaches++;
	// Zero, the initial value, reports success; a test sets an error number to play children that
	// refuse to go.
	return ahc_env_detach_answer;
}

void
pmf_device_deregister(device_t)
{
	// Takes back one registration, so the count shows the handlers still registered.
	ahc_env_pmf_registered--;
}

int
scsiprint(void *, const char *)
{
	return 1;
}

// The SCSI bus type the channel names (the midlayer is not linked).
const struct scsipi_bustype scsi_bustype = {};
